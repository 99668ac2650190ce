// Windows command-line rules: splitting, quoting, and the service's argument
// line reaching the service as the same six arguments.
#include "check.h"
#include "contract/serviceargs.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>
#include <vector>

using Args = std::vector<std::string>;

// Blanks and tabs separate arguments, and quotes group and may open or close inside a word.
// Backslashes are literal unless a quote follows: then each pair gives one backslash, and an odd
// one left over makes the quote literal. An unclosed quote runs to the end.
TEST_CASE(SplitFollowsWindowsRules)
{
    struct Case {
        const char* label;
        std::string line;
        Args expected;
    };
    // The line a\\"b c" has two backslashes before a quote: they give one backslash, the quote
    // opens a group, and the argument is a\b c. Inside quotes, a doubled quote gives one literal
    // quote.
    const Case cases[] = {
        { "empty", "", {} },
        { "only blanks", " \t  ", {} },
        { "blanks separate", "a b  c", { "a", "b", "c" } },
        { "leading and trailing blanks", "  a\tb  ", { "a", "b" } },
        { "quotes group", "\"a b\" c", { "a b", "c" } },
        { "quotes inside a word", "a\"b c\"d", { "ab cd" } },
        { "empty quoted argument", "a \"\" b", { "a", "", "b" } },
        { "lone quoted empty", "\"\"", { "" } },
        { "unclosed quote runs to the end", "\"a b", { "a b" } },
        { "backslashes without a quote are literal", "c:\\dir\\file x", { "c:\\dir\\file", "x" } },
        { "escaped quote", "a\\\"b", { "a\"b" } },
        { "two backslashes then a delimiting quote", "a\\\\\"b c\"", { "a\\b c" } },
        { "three backslashes then a literal quote", "a\\\\\\\"b", { "a\\\"b" } },
        { "trailing backslash inside quotes", "\"a\\\\\" b", { "a\\", "b" } },
        { "doubled quote inside quotes", "\"a\"\"b\"", { "a\"b" } },
        { "quoted key=value pair", "x=1 \"rulefile=/home/jo ann/rules.xml\" port=9",
            { "x=1", "rulefile=/home/jo ann/rules.xml", "port=9" } },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        CHECK_EQ(platform::SplitCommandLine(c.line), c.expected);
    }
}

TEST_CASE(QuoteOnlyWhenNeeded)
{
    struct Case {
        std::string argument;
        std::string expected;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "", "\"\"" },
        { "a b", "\"a b\"" },
        { "tab\there", "\"tab\there\"" },
        { "c:\\dir\\", "c:\\dir\\" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "dir with blank\\", "\"dir with blank\\\\\"" },
        { "a\\\"b", "\"a\\\\\\\"b\"" },
    };
    for (const Case& c : cases) {
        check::Row row(c.argument);
        CHECK_EQ(platform::QuoteArgument(c.argument), c.expected);
    }
}

// Each argument quoted alone splits back to itself, and all of them joined together split back to
// the same list in order.
TEST_CASE(QuotedArgumentsSplitBackUnchanged)
{
    const Args arguments = {
        "plain",
        "",
        "with blank",
        "C:\\Program Files\\Tarnwick\\",
        "ends with two backslashes\\\\",
        "\"quoted\"",
        "back\\\"slash quote",
        "\\\\server\\share",
        "tab\tand\nnewline",
        "trailing\\",
    };
    std::string line;
    for (const std::string& argument : arguments) {
        check::Row row(argument);
        CHECK_EQ(platform::SplitCommandLine(platform::QuoteArgument(argument)), Args { argument });
        line += (line.empty() ? "" : " ") + platform::QuoteArgument(argument);
    }
    CHECK_EQ(platform::SplitCommandLine(line), arguments);
}

// The service's argument line, split by these rules, must give the expected arguments. The
// service's parser must then read back the whole rules file path, blanks included, along with the
// fixed service port.
TEST_CASE(ServiceArgumentLineKeepsDataPathWithBlanksTogether)
{
    const std::string paths[] = {
        "/home/jo ann/.local/share/Tarnwick/data/rules.xml",
        "C:\\Users\\Jo Ann\\AppData\\Roaming\\Tarnwick\\data\\rules.xml",
        "/plain/rules.xml",
    };
    for (const std::string& path : paths) {
        check::Row row(path);
        const Args args = platform::SplitCommandLine(contract::BuildServiceArgumentLine(path));
        CHECK_EQ(args, testutil::ExpectedServiceArguments(path));

        contract::ServiceArguments parsed;
        CHECK(contract::ParseServiceArguments(args, parsed));
        CHECK_EQ(parsed.rulesFile, path);
        CHECK_EQ(parsed.port, contract::kServicePort);
    }
}

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
