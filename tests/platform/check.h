// A tiny check harness for the platform tests. The platform layer is free of
// Qt and its tests are cross-compiled for Windows, so they cannot use QtTest.
//
//   TEST_CASE(SomethingWorks) { CHECK(a); CHECK_EQ(actual, expected); }
//   int main(int argc, char** argv) { return check::RunAll(argc, argv); }
//
// Each failed check prints one line; the run ends with "N passed, N failed"
// (counting test cases; ", N skipped" follows when some were) and exits
// non-zero when any failed. Arguments given on the command line select the
// test cases whose names contain them.
#pragma once

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace check {

struct TestCase {
    const char* name;
    void (*run)();
};

inline std::vector<TestCase>& Registry()
{
    static std::vector<TestCase> tests;
    return tests;
}

struct Registrar {
    Registrar(const char* name, void (*run)()) { Registry().push_back({ name, run }); }
};

struct RunState {
    const char* test = "";
    int failures = 0;
    bool skipped = false;
    std::vector<std::string> rows;
};

inline RunState& State()
{
    static RunState state;
    return state;
}

// Names the row of a table that the following checks belong to; failure
// lines then say which row failed.
class Row {
public:
    explicit Row(std::string label) { State().rows.push_back(std::move(label)); }
    ~Row() { State().rows.pop_back(); }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
};

inline std::string Escaped(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <class T, class = void> struct Streamable : std::false_type {
};
template <class T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {
};

template <class T> std::string Show(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<T, std::string>) {
        return Escaped(std::string(value));
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string out = "{";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + Escaped(value[i]);
        return out + "}";
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        out << +value; // characters as numbers
        return out.str();
    } else if constexpr (Streamable<T>::value) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return "<value>";
    }
}

inline void Fail(const char* file, int line, const std::string& what)
{
    RunState& state = State();
    ++state.failures;
    std::string where = state.test;
    for (const std::string& row : state.rows)
        where += " [" + row + "]";
    const char* base = std::strrchr(file, '/');
    std::printf("FAIL %s: %s:%d: %s\n", where.c_str(), base ? base + 1 : file, line, what.c_str());
    std::fflush(stdout);
}

template <class A, class E>
bool Equal(
    const A& actual, const E& expected, const char* file, int line, const char* actualText, const char* expectedText)
{
    if (actual == expected)
        return true;
    Fail(file, line,
        std::string(actualText) + " == " + expectedText + " (got " + Show(actual) + ", expected " + Show(expected)
            + ")");
    return false;
}

// Marks the running test case as not applicable here; it is counted neither
// as passed nor as failed.
inline void Skip(const std::string& reason)
{
    State().skipped = true;
    std::printf("SKIP %s: %s\n", State().test, reason.c_str());
    std::fflush(stdout);
}

inline int RunAll(int argc, char** argv)
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int ran = 0;
    for (const TestCase& test : Registry()) {
        bool selected = argc <= 1;
        for (int i = 1; i < argc; ++i)
            selected = selected || std::strstr(test.name, argv[i]) != nullptr;
        if (!selected)
            continue;
        ++ran;
        RunState& state = State();
        state = RunState();
        state.test = test.name;
        try {
            test.run();
        } catch (const std::exception& e) {
            Fail("", 0, std::string("unexpected exception: ") + e.what());
        } catch (...) {
            Fail("", 0, "unexpected exception");
        }
        if (state.failures > 0)
            ++failed;
        else if (state.skipped)
            ++skipped;
        else
            ++passed;
    }
    if (skipped > 0)
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    else
        std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed > 0 || ran == 0 ? 1 : 0;
}

} // namespace check

#define TEST_CASE(name)                                                                                                \
    static void name();                                                                                                \
    static const check::Registrar name##_registrar(#name, &name);                                                      \
    static void name()

#define CHECK(condition) ((condition) ? true : (check::Fail(__FILE__, __LINE__, "CHECK(" #condition ")"), false))

#define CHECK_EQ(actual, expected) check::Equal((actual), (expected), __FILE__, __LINE__, #actual, #expected)

// Like CHECK, but ends the test case at once: for conditions the rest of it
// cannot go on without.
#define REQUIRE(condition)                                                                                             \
    do {                                                                                                               \
        if (!CHECK(condition))                                                                                         \
            return;                                                                                                    \
    } while (0)

#define REQUIRE_EQ(actual, expected)                                                                                   \
    do {                                                                                                               \
        if (!CHECK_EQ(actual, expected))                                                                               \
            return;                                                                                                    \
    } while (0)
