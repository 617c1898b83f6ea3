#pragma once
// JSON values and their one text form. Map keys come out sorted by their
// UTF-8 bytes, record members in their declared order (members marked
// Empty::omit are dropped when zero, false, empty or absent), floats in the
// shortest text that reads back exactly, strings with HTML-safe escapes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hm::json {

// A point in time in UTC, nanosecond precision.
struct Time {
    int64_t seconds = 0;  // since the Unix epoch
    uint32_t nanos = 0;   // 0..999999999
};

struct Member;

// Whether a record member is left out when it is zero, false, empty or absent.
enum class Empty { keep, omit };

struct Value {
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;
    struct Record {
        std::vector<Member> members;
    };
    using Storage = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Time,
                                 Array, Object, Record>;

    Storage v;

    // Defined below, once Member is complete: the variant's destructor needs it.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int i);
    Value(int64_t i);
    Value(uint64_t u);
    Value(double d);
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(Time t);
    Value(Array a);
    Value(Object o);
    Value(Record r);
};

struct Member {
    std::string key;
    Value value;
    Empty whenEmpty = Empty::keep;
};

inline Value::Value() : v(nullptr) {}
inline Value::Value(std::nullptr_t) : v(nullptr) {}
inline Value::Value(bool b) : v(b) {}
inline Value::Value(int i) : v(static_cast<int64_t>(i)) {}
inline Value::Value(int64_t i) : v(i) {}
inline Value::Value(uint64_t u) : v(u) {}
inline Value::Value(double d) : v(d) {}
inline Value::Value(const char* s) : v(std::string(s)) {}
inline Value::Value(std::string s) : v(std::move(s)) {}
inline Value::Value(std::string_view s) : v(std::string(s)) {}
inline Value::Value(Time t) : v(t) {}
inline Value::Value(Array a) : v(std::move(a)) {}
inline Value::Value(Object o) : v(std::move(o)) {}
inline Value::Value(Record r) : v(std::move(r)) {}

using Object = Value::Object;
using Array = Value::Array;
using Record = Value::Record;

// A list that may be absent: nullopt is written as null, an empty list as [].
template <typename T, typename F>
Value listOf(const std::optional<std::vector<T>>& items, F&& convert) {
    if (!items) return nullptr;
    Array out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(convert(item));
    return out;
}

template <typename T, typename F>
Value listOf(const std::vector<T>& items, F&& convert) {
    Array out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(convert(item));
    return out;
}

// Appends the text of value to out. On a value without JSON form (NaN, an
// infinity, a year outside 0..9999) returns false, sets error, and out holds
// a partial document the caller must discard.
bool encode(const Value& value, std::string& out, std::string& error);
bool encode(const Object& object, std::string& out, std::string& error);

// The pieces, exposed for tests and for the fuzzers.
void appendString(std::string& out, std::string_view s);
bool appendFloat(std::string& out, double d);
bool appendTime(std::string& out, const Time& t, std::string& error);

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
size_t utf8Length(std::string_view s, size_t i);

}  // namespace hm::json
