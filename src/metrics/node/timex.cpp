// The kernel clock's discipline from adjtimex(2): whether it is
// synchronised, its offset, frequency and error estimates, and the
// pulse-per-second figures, in the node exporter's units.

#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectTimex(ScrapeFiles& files, Families& out) {
    // adjtimex is reached through the host, and a host without it makes the collector fail.
    if (!files.host.adjtimex) return false;
    struct timex t = {};
    const int state = files.host.adjtimex(&t);
    // A zeroed struct timex has modes 0, so the call only reads the clock's state; its return is
    // the clock state, negative on error.
    if (state < 0) return false;
    // STA_NANO: offsets and jitter in nanoseconds, not microseconds.
    const double divisor = (t.status & STA_NANO) != 0 ? 1e9 : 1e6;
    // Frequencies are parts per million with a 16-bit fraction.
    constexpr double ppm16 = 1e6 * 65536.0;
    const auto d = [](auto v) { return static_cast<double>(v); };
    out.gauge("node_timex_sync_status",
              "Is clock synchronized to a reliable server (1 = yes, 0 = no).",
              state == TIME_ERROR ? 0 : 1);
    out.gauge("node_timex_offset_seconds",
              "Time offset in between local system and reference clock.", d(t.offset) / divisor);
    // freq is scaled by 65536 per ppm: a freq of 65536 is 1 ppm and gives a ratio of 1.000001.
    out.gauge("node_timex_frequency_adjustment_ratio", "Local clock frequency adjustment.",
              1 + d(t.freq) / ppm16);
    // maxerror, esterror and tick are microseconds whatever STA_NANO says, hence the fixed 1e6.
    out.gauge("node_timex_maxerror_seconds", "Maximum error in seconds.", d(t.maxerror) / 1e6);
    out.gauge("node_timex_estimated_error_seconds", "Estimated error in seconds.",
              d(t.esterror) / 1e6);
    // The raw status bits as one number, STA_NANO among them.
    out.gauge("node_timex_status", "Value of the status array bits.", d(t.status));
    out.gauge("node_timex_loop_time_constant", "Phase-locked loop time constant.", d(t.constant));
    out.gauge("node_timex_tick_seconds", "Seconds between clock ticks.", d(t.tick) / 1e6);
    // ppsfreq and stabil share freq's scaled-ppm unit and so the same divisor.
    out.gauge("node_timex_pps_frequency_hertz", "Pulse per second frequency.",
              d(t.ppsfreq) / ppm16);
    // jitter follows STA_NANO, like offset.
    out.gauge("node_timex_pps_jitter_seconds", "Pulse per second jitter.", d(t.jitter) / divisor);
    out.gauge("node_timex_pps_shift_seconds", "Pulse per second interval duration.", d(t.shift));
    out.gauge("node_timex_pps_stability_hertz",
              "Pulse per second stability, average of recent frequency changes.",
              d(t.stabil) / ppm16);
    // The jitter, calibration, error and stability counts are reported as counters.
    out.counter("node_timex_pps_jitter_total",
                "Pulse per second count of jitter limit exceeded events.", d(t.jitcnt));
    out.counter("node_timex_pps_calibration_total",
                "Pulse per second count of calibration intervals.", d(t.calcnt));
    out.counter("node_timex_pps_error_total", "Pulse per second count of calibration errors.",
                d(t.errcnt));
    out.counter("node_timex_pps_stability_exceeded_total",
                "Pulse per second count of stability limit exceeded events.", d(t.stbcnt));
    out.gauge("node_timex_tai_offset_seconds", "International Atomic Time (TAI) offset.", d(t.tai));
    return true;
}

}  // namespace hm::metrics
