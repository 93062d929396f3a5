// The console's codeset end to end: how the catalogue's text and a path's
// bytes reach each stream under each kind of locale. One table of locale and
// stream rows; every scenario below runs once for each row, as a test of its
// own. The Linux build writes every stream alike: each line ends in LF, the
// catalogue comes in the locale's codeset, or in English where that codeset
// cannot hold Japanese, and paths go out as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

struct LocaleColumn {
    const char* name;              // the row's part of the test name
    std::vector<std::string> env;  // the locale settings of the run
    const char* installed;         // the locale that must exist for the row, or nullptr
    e2e::MessageForm form;         // what the catalogue arrives as
    const char* nameCodeset;       // the codeset (for iconv) of the file names that the row makes
};

struct StreamColumn {
    const char* name;
    e2e::OutputMode mode;
    bool terminal;  // both streams on one terminal, read back as out
};

struct CodesetRow {
    std::string name;
    LocaleColumn locale;
    StreamColumn stream;
};

std::vector<CodesetRow> Rows() {
    const std::vector<LocaleColumn> locales = {
        {"ja_JP_SJIS", {"LC_ALL=ja_JP.SJIS"}, "ja_JP.SJIS", e2e::MessageForm::ShiftJis, "CP932"},
        {"ja_JP_UTF_8", {"LC_ALL=ja_JP.UTF-8"}, "ja_JP.UTF-8", e2e::MessageForm::Utf8, "UTF-8"},
        {"C_UTF_8", {"LC_ALL=C.UTF-8"}, "C.UTF-8", e2e::MessageForm::Utf8, "UTF-8"},
        {"C", {"LC_ALL=C"}, "C", e2e::MessageForm::English, "UTF-8"},
        // As cron or a container may have it: LANG names a locale that this
        // machine does not have, so the run goes on in the C locale, silently.
        {"NotInstalled", {"LC_ALL=", "LC_CTYPE=", "LANG=en_ZZ.UTF-8"}, nullptr, e2e::MessageForm::English,
         "UTF-8"},
    };
    const std::vector<StreamColumn> streams = {
        {"Terminal", e2e::OutputMode::TerminalBoth, true},
        {"File", e2e::OutputMode::File, false},
        {"Pipe", e2e::OutputMode::Pipe, false},
    };
    std::vector<CodesetRow> rows;
    for (const LocaleColumn& locale : locales) {
        for (const StreamColumn& stream : streams) {
            rows.push_back({std::string(locale.name) + "_" + stream.name, locale, stream});
        }
    }
    return rows;
}

class Codeset : public ::testing::TestWithParam<CodesetRow> {
protected:
    void SetUp() override {
        if (e2e::IsWindows()) {
            GTEST_SKIP() << "the Windows build writes the catalogue bytes unchanged with CR LF, which the "
                            "other suites check; Wine's console converts them, paths as well, by itself";
        }
        const LocaleColumn& locale = GetParam().locale;
        if (locale.installed == nullptr) {
            ASSERT_FALSE(e2e::HaveLocale("en_ZZ.UTF-8")) << "the locale that stands for a missing one is installed";
        } else if (!e2e::HaveLocale(locale.installed)) {
            E2E_SKIP_OR_FAIL(std::string("the locale ") + locale.installed + " is missing");
        }
    }

    // A request for a run in dir under the row's locale and on its stream.
    static e2e::RunRequest RequestFor(const e2e::TempDir& dir, const std::vector<std::string>& args) {
        e2e::RunRequest request = e2e::RequestIn(dir.path(), args, GetParam().stream.mode);
        request.env = GetParam().locale.env;
        request.timeoutSeconds = 20;
        return request;
    }

    // A catalogue message as the row gets it, with the path's bytes as they are.
    static std::string Message(const char* utf8Text, const std::string& path = std::string()) {
        return e2e::Expected(utf8Text, path, GetParam().locale.form);
    }

    // A run that writes one message and no progress line: on a terminal both
    // streams are one, elsewhere the message is on standard error alone.
    static void ExpectOnlyMessage(const e2e::RunResult& r, const std::string& message) {
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, GetParam().stream.terminal ? message : "");
        EXPECT_EQ(r.err, GetParam().stream.terminal ? "" : message);
    }
};

TEST_P(Codeset, NotFoundMessageKeepsThePathBytes) {
    e2e::TempDir dir;
    // A name whose bytes a conversion from Shift-JIS would change.
    const std::string pattern = e2e::Convert("表*.log", "UTF-8", GetParam().locale.nameCodeset);
    ASSERT_FALSE(pattern.empty());
    ExpectOnlyMessage(e2e::Run(RequestFor(dir, {pattern})), Message(e2e::kMsgFileNotFound, dir / pattern));
}

TEST_P(Codeset, UsageText) {
    e2e::TempDir dir;
    ExpectOnlyMessage(e2e::Run(RequestFor(dir, {})), e2e::UsageBytes(GetParam().locale.form));
}

// One failing entry between two that succeed: the progress lines carry the
// name's bytes as they are; on a terminal the failure message follows the
// lines of its own entry.
TEST_P(Codeset, FailureBetweenTwoEntries) {
    const std::string name = e2e::Convert("データ", "UTF-8", GetParam().locale.nameCodeset);
    ASSERT_FALSE(name.empty());
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "a.txt", "a");
    // A FIFO is no file that can be copied.
    e2e::MakeFifo(dir / (name + ".fifo"));
    e2e::WriteFileBytes(dir / "b.txt", "b");

    e2e::TimedRun run = e2e::RunTimed(RequestFor(dir, {"-c", "*"}));
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.status, 0);
    const std::string failure = Message(e2e::kMsgCopyFailed);
    const std::string fifoLines =
        e2e::ProgressLines(dir / (name + ".fifo"), dir / (name + run.stamp + ".fifo"));
    std::vector<std::string> blocks = {
        e2e::ProgressLines(dir / "a.txt", dir / ("a" + run.stamp + ".txt")),
        GetParam().stream.terminal ? fifoLines + failure : fifoLines,
        e2e::ProgressLines(dir / "b.txt", dir / ("b" + run.stamp + ".txt")),
    };
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
    EXPECT_EQ(run.result.err, GetParam().stream.terminal ? "" : failure);
}

INSTANTIATE_TEST_SUITE_P(LinuxConsole, Codeset, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CodesetRow>& info) { return info.param.name; });

}  // namespace
