// The console's codeset end to end: how the catalogue's Japanese text and a
// path's bytes reach a stream under each locale. One table of locale and
// stream rows; every scenario below runs once for each row, as a test of
// its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// What the catalogue's text arrives as.
enum class Text {
    Converted,       // converted from Shift-JIS into the locale's codeset
    CatalogueBytes,  // the exact Shift-JIS bytes of the catalogue
};

struct CodesetRow {
    const char* name;         // the row's part of the test name
    const char* locale;       // LC_ALL for the run
    e2e::OutputMode stream;   // where the run's standard output and standard error go
    Text text;
    const char* nameCodeset;  // the codeset (for iconv) of the file names that the row makes
};

// Paths are never converted; the catalogue's text is, for a terminal whose
// codeset can show it and is not Shift-JIS already.
const CodesetRow kRows[] = {
    {"C_UTF_8_Terminal", "C.UTF-8", e2e::OutputMode::TerminalBoth, Text::Converted, "UTF-8"},
    {"C_Terminal", "C", e2e::OutputMode::TerminalBoth, Text::CatalogueBytes, "UTF-8"},
    {"ja_JP_SJIS_Terminal", "ja_JP.SJIS", e2e::OutputMode::TerminalBoth, Text::CatalogueBytes, "CP932"},
};

class Codeset : public ::testing::TestWithParam<CodesetRow> {
protected:
    void SetUp() override {
        if (e2e::IsWindows()) {
            GTEST_SKIP() << "the Windows build writes the catalogue bytes unchanged, and Wine's console converts "
                            "them, paths as well, by itself";
        }
        if (!e2e::HaveLocale(GetParam().locale)) {
            E2E_SKIP_OR_FAIL(std::string("the locale ") + GetParam().locale + " is missing");
        }
    }

    // A request for a run in dir under the row's locale and on its stream.
    static e2e::RunRequest RequestFor(const e2e::TempDir& dir, const std::vector<std::string>& args) {
        e2e::RunRequest request = e2e::RequestIn(dir.path(), args, GetParam().stream);
        request.env.push_back(std::string("LC_ALL=") + GetParam().locale);
        return request;
    }

    // A catalogue message as the row's stream gets it, with the path's bytes
    // as they are.
    static std::string Message(const char* utf8Text, const std::string& path = std::string()) {
        return GetParam().text == Text::Converted ? e2e::ExpandMessage(utf8Text, path)
                                                  : e2e::Expected(utf8Text, path);
    }
};

TEST_P(Codeset, NotFoundMessageKeepsThePathBytes) {
    e2e::TempDir dir;
    // A UTF-8 name, whose bytes a conversion from Shift-JIS would change.
    const std::string searchPath = dir / "表*.log";
    e2e::RunResult r = e2e::Run(RequestFor(dir, {"表*.log"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Message(e2e::kMsgFileNotFound, searchPath));
    EXPECT_EQ(r.err, "");
}

TEST_P(Codeset, UsageText) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::Run(RequestFor(dir, {}));
    const std::string usage = e2e::UsageBytes();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, GetParam().text == Text::Converted ? e2e::Convert(usage, "CP932", "UTF-8") : usage);
    EXPECT_EQ(r.err, "");
}

// One failing entry between two that succeed: the progress lines carry the
// name's bytes as they are, and the failure message follows the lines of
// its own entry.
TEST_P(Codeset, FailureBetweenTwoEntries) {
    const std::string name = e2e::Convert("データ", "UTF-8", GetParam().nameCodeset);
    ASSERT_FALSE(name.empty());
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "a.txt", "a");
    // A FIFO is no file that can be copied.
    e2e::MakeFifo(dir / (name + ".fifo"));
    e2e::WriteFileBytes(dir / "b.txt", "b");
    e2e::RunRequest request = RequestFor(dir, {"-c", "*"});
    request.timeoutSeconds = 10;

    e2e::TimedRun run = e2e::RunTimed(request);
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.status, 0);
    const std::vector<std::string> blocks = {
        e2e::ProgressLines(dir / "a.txt", dir / ("a" + run.stamp + ".txt")),
        e2e::ProgressLines(dir / (name + ".fifo"), dir / (name + run.stamp + ".fifo")) +
            Message(e2e::kMsgCopyFailed),
        e2e::ProgressLines(dir / "b.txt", dir / ("b" + run.stamp + ".txt")),
    };
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
}

INSTANTIATE_TEST_SUITE_P(Console, Codeset, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CodesetRow>& info) { return std::string(info.param.name); });

}  // namespace
