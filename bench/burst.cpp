// Opens N connections to 127.0.0.1:PORT, then sends one GET PATH on each as
// fast as it can and waits for every answer. Prints how many were answered
// 200 and the time from the first send to the last answer, in milliseconds.
//
//   hostmon_burst PORT PATH N

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Exits 2 on wrong usage, 1 if a socket, connect or send fails or not every answer is a 200, and 0
// only when all N are.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT PATH N\n", argv[0]);
        return 2;
    }
    // Port and N come from atoi, so non-numeric text gives 0. With N = 0 nothing is opened, the
    // loops are skipped, and "0 0 0.0" is printed with exit 0.
    const int port = std::atoi(argv[1]);
    const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    const int n = std::atoi(argv[3]);
    // Raises the soft open-file limit to the hard one so that N sockets can be open at once. The
    // results are not checked, so a limit that stays low shows up later as a "connect" error.
    struct rlimit rl {};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fds;
    // All connections are made before the clock starts, so connect time is not in the figure; one
    // failure ends the run.
    for (int i = 0; i < n; i++) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            return 1;
        }
        fds.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int fd : fds) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would kill the process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 1;
    }
    std::vector<std::string> got(fds.size());
    std::vector<bool> done(fds.size(), false);
    int ok = 0, finished = 0;
    auto last = start;
    // Answers not complete after 20 seconds count neither as finished nor as ok, so the exit code
    // becomes 1.
    const auto deadline = start + std::chrono::seconds(20);
    while (finished < n && std::chrono::steady_clock::now() < deadline) {
        // The poll set is rebuilt on each pass from the connections not yet done; idx maps a pfds
        // position back to its index in fds.
        std::vector<pollfd> pfds;
        std::vector<size_t> idx;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!done[i]) {
                pfds.push_back({fds[i], POLLIN, 0});
                idx.push_back(i);
            }
        }
        // A one-second timeout (or a poll error) just loops back, so the deadline is re-checked at
        // least once a second.
        if (poll(pfds.data(), pfds.size(), 1000) <= 0) continue;
        for (size_t k = 0; k < pfds.size(); k++) {
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const size_t i = idx[k];
            char buf[4096];
            const ssize_t r = recv(fds[i], buf, sizeof buf, 0);
            if (r > 0) got[i].append(buf, static_cast<size_t>(r));
            const size_t head = got[i].find("\r\n\r\n");
            // A closed or failed socket (r <= 0) ends a response. Otherwise a Content-Length in
            // the headers decides, matched case-sensitively and offset by the 16 characters of
            // "Content-Length: ". For example, with headers ending at 38 and length 12, the
            // response is complete once 38 + 4 + 12 = 54 bytes arrive. Without that header, only
            // the close ends the response.
            bool complete = r <= 0;
            if (head != std::string::npos) {
                const size_t cl = got[i].find("Content-Length: ");
                if (cl != std::string::npos && cl < head) {
                    const size_t len = std::strtoul(got[i].c_str() + cl + 16, nullptr, 10);
                    complete = complete || got[i].size() >= head + 4 + len;
                }
            }
            if (complete) {
                done[i] = true;
                finished++;
                // Updated on every completion, so the printed time ends at the last answer; if
                // none completes it stays at start and the time is 0.
                last = std::chrono::steady_clock::now();
                // Only a status line beginning exactly "HTTP/1.1 200 " counts as ok.
                if (got[i].rfind("HTTP/1.1 200 ", 0) == 0) ok++;
            }
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(last - start).count();
    std::printf("%d %d %.1f\n", n, ok, ms);
    for (int fd : fds) close(fd);
    return ok == n ? 0 : 1;
}
