// The console's language and codeset end to end: how the catalogue's text,
// the system's reasons and a path's bytes reach each stream under each kind
// of locale. One table of locale and stream rows; every scenario below runs
// once for each row, as a test of its own. The Linux build writes every
// stream alike: each line ends in LF; the messages are Japanese where the
// messages' language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as gettext reads
// them) is Japanese and the codeset of LC_CTYPE can hold it, in that codeset,
// and English otherwise; paths go out as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

struct LocaleColumn {
    const char* name;              // the row's part of the test name
    std::vector<std::string> env;  // the locale settings of the run
    const char* installed;         // the locale that must exist for the row, or nullptr
    e2e::MessageForm form;         // what the catalogue and the reasons arrive as
    const char* nameCodeset;       // the codeset (for iconv) of the file names that the row makes
    bool emptyEnvironment = false;  // run under env -i, as cron does, with no variable at all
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
    // Where LC_ALL is cleared, each row sets every variable that decides,
    // so that the test's own environment cannot.
    const std::vector<LocaleColumn> locales = {
        {"ja_JP_SJIS", {"LC_ALL=ja_JP.SJIS"}, "ja_JP.SJIS", e2e::MessageForm::ShiftJis, "CP932"},
        {"ja_JP_UTF_8", {"LC_ALL=ja_JP.UTF-8"}, "ja_JP.UTF-8", e2e::MessageForm::Utf8, "UTF-8"},
        // A UTF-8 codeset could hold Japanese, but the language is not.
        {"C_UTF_8", {"LC_ALL=C.UTF-8"}, "C.UTF-8", e2e::MessageForm::English, "UTF-8"},
        {"en_US_UTF_8", {"LC_ALL=en_US.UTF-8"}, "en_US.UTF-8", e2e::MessageForm::English, "UTF-8"},
        {"C", {"LC_ALL=C"}, "C", e2e::MessageForm::English, "UTF-8"},
        // LANGUAGE names the language where the locale is not C, its first
        // entry that has a catalogue deciding (Klingon has none, here or in
        // the C library, whose reasons follow the same list)...
        {"LANGUAGE_en", {"LC_ALL=ja_JP.UTF-8", "LANGUAGE=en"}, "ja_JP.UTF-8", e2e::MessageForm::English, "UTF-8"},
        {"LANGUAGE_tlh_ja", {"LC_ALL=en_US.UTF-8", "LANGUAGE=tlh:ja"}, "en_US.UTF-8", e2e::MessageForm::Utf8,
         "UTF-8"},
        // A language that the C library has translations for, before ja,
        // leaves the reasons in the catalogue's language all the same.
        {"LANGUAGE_de_ja", {"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", "LANG=en_US.UTF-8", "LANGUAGE=de:ja"},
         "en_US.UTF-8", e2e::MessageForm::Utf8, "UTF-8"},
        {"LANGUAGE_fr_ja", {"LC_ALL=en_US.UTF-8", "LANGUAGE=fr:ja"}, "en_US.UTF-8", e2e::MessageForm::Utf8, "UTF-8"},
        // ...and is not read under C.
        {"LANGUAGE_ja_C", {"LC_ALL=C", "LANGUAGE=ja"}, "C", e2e::MessageForm::English, "UTF-8"},
        // The messages locale decides the language, LC_CTYPE the codeset.
        {"LANG_ja_LC_MESSAGES_C", {"LC_ALL=", "LC_CTYPE=", "LANG=ja_JP.UTF-8", "LC_MESSAGES=C"}, "ja_JP.UTF-8",
         e2e::MessageForm::English, "UTF-8"},
        {"LC_MESSAGES_ja_LC_CTYPE_C", {"LC_ALL=", "LANG=C", "LC_CTYPE=C", "LC_MESSAGES=ja_JP.UTF-8"}, "ja_JP.UTF-8",
         e2e::MessageForm::English, "UTF-8"},
        {"LANG_ja_JP_UTF_8", {"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, "ja_JP.UTF-8",
         e2e::MessageForm::Utf8, "UTF-8"},
        // As cron or a container may have it: LANG names a locale that this
        // machine does not have, so the run goes on in the C locale, silently.
        {"NotInstalled", {"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", "LANG=en_ZZ.UTF-8"}, nullptr,
         e2e::MessageForm::English, "UTF-8"},
        // cron itself: no variable at all.
        {"EmptyEnvironment", {}, "C", e2e::MessageForm::English, "UTF-8", true},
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
        if (GetParam().locale.emptyEnvironment) {
            // env -i runs the program with the same arguments in an
            // environment of nothing.
            const char* exe = std::getenv("DATEMARK_EXE");
            char* absolute = exe != nullptr ? realpath(exe, nullptr) : nullptr;
            request.program = "env";
            request.args.insert(request.args.begin(), {"-i", absolute != nullptr ? absolute : "datemark"});
            free(absolute);
        }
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

// The usage text after the line that says what was wrong.
TEST_P(Codeset, UsageText) {
    e2e::TempDir dir;
    ExpectOnlyMessage(e2e::Run(RequestFor(dir, {})),
                      Message(e2e::kMsgNoTarget) + e2e::UsageErrorBytes(GetParam().locale.form));
}

// One failing entry between two that succeed: the progress lines carry the
// name's bytes as they are; the failure message names the entry and gives
// the system's reason in the messages' language, and on a terminal it
// follows the lines of its own entry. The entry is a file that the run may
// not read, so that its copy fails for a known reason.
TEST_P(Codeset, FailureBetweenTwoEntries) {
    const std::string name = e2e::Convert("データ", "UTF-8", GetParam().locale.nameCodeset);
    ASSERT_FALSE(name.empty());
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "a.txt", "a");
    e2e::WriteFileBytes(dir / (name + ".locked"), "locked");
    e2e::SetModeBits(dir / (name + ".locked"), 0000);
    e2e::WriteFileBytes(dir / "b.txt", "b");

    e2e::RunRequest request = RequestFor(dir, {"-c", "*"});
    // Root may read any file, so then the run is the user nobody's.
    request.unprivileged = geteuid() == 0;
    e2e::TimedRun run = e2e::RunTimed(request);
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.status, 2);
    const e2e::MessageForm form = GetParam().locale.form;
    const std::string failure = e2e::FailureMessage(e2e::kMsgCopyFailed, dir / (name + ".locked"),
                                                    e2e::SystemReason(EACCES, form), form);
    const std::string lockedLines =
        e2e::ProgressLines(dir / (name + ".locked"), dir / (name + run.stamp + ".locked"));
    std::vector<std::string> blocks = {
        e2e::ProgressLines(dir / "a.txt", dir / ("a" + run.stamp + ".txt")),
        GetParam().stream.terminal ? lockedLines + failure : lockedLines,
        e2e::ProgressLines(dir / "b.txt", dir / ("b" + run.stamp + ".txt")),
    };
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
    EXPECT_EQ(run.result.err, GetParam().stream.terminal ? "" : failure);
}

INSTANTIATE_TEST_SUITE_P(LinuxConsole, Codeset, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CodesetRow>& info) { return info.param.name; });

}  // namespace
