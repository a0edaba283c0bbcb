/*
 * Checks get_user_input_via_editor. It puts the initial text in a temporary file and runs the
 * editor from $VISUAL, then $EDITOR, then vi. It then reads the file back, drops lines starting
 * with "#", trims the ends and removes the temporary file. kFakeEditor is a shell script that
 * records what it was shown and its path, writes $ANSWER over the file, and exits with
 * $EDITOR_STATUS. An editor that cannot start, a temporary file that cannot be made, or a nonzero
 * exit throws std::runtime_error.
 */
#include <gtest/gtest.h>

#include "brantel/file_io.hpp"
#include "helpers.hpp"

namespace {

using brantel_test::EnvVar;
using brantel_test::ScratchDir;

// A stand-in editor: keeps what it was shown (and the file's path), writes
// $ANSWER over the file, exits with $EDITOR_STATUS.
constexpr const char* kFakeEditor =
    "#!/bin/sh\n"
    "cp \"$1\" \"$SEEN\"\n"
    "printf '%s' \"$1\" > \"$SEEN.path\"\n"
    "printf '%s' \"$ANSWER\" > \"$1\"\n"
    "exit \"${EDITOR_STATUS:-0}\"\n";

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        brantel_test::make_executable(dir_.path("fake-editor"), kFakeEditor);
        seen_file_ = dir_.path("seen.txt");
    }
    ScratchDir dir_;
    std::string seen_file_;
    // These unset SEEN, VISUAL and EDITOR for every test so the user's own settings never choose
    // the editor; each test sets what it needs with local EnvVars.
    EnvVar seen_{"SEEN", std::nullopt};
    EnvVar visual_{"VISUAL", std::nullopt};
    EnvVar editor_{"EDITOR", std::nullopt};
};

TEST_F(Editor, ReturnsTextWithoutCommentLinesTrimmed) {
    EnvVar seen("SEEN", seen_file_);
    EnvVar editor("EDITOR", dir_.path("fake-editor"));
    EnvVar answer("ANSWER", "# 請在此輸入需求\n\n  需求一\n#另一個註解\n需求二  \n # 不是註解\n\n");
    const std::string initial = "# 請在此輸入需求\n";
    // Only lines with "#" in the first column go, so " # 不是註解" stays. Trimming applies to the
    // whole text, so the leading blank line and the spaces before 需求一 go while "需求二  " keeps its
    // spaces.
    EXPECT_EQ(brantel::get_user_input_via_editor(initial, "需求"), "需求一\n需求二  \n # 不是註解");
    EXPECT_EQ(ScratchDir::read(seen_file_), initial);
    EXPECT_FALSE(ScratchDir::exists(ScratchDir::read(seen_file_ + ".path")));  // temporary file removed
}

TEST_F(Editor, WhichEditorRuns) {
    struct Case {
        const char* title;
        std::optional<std::string> visual;
        std::optional<std::string> editor;
        const char* expected;
    };
    brantel_test::make_executable(dir_.path("bin/vi"), "#!/bin/sh\nprintf 'from vi' > \"$1\"\n");
    // Without the stand-in a real vi would wait for a terminal.
    ASSERT_EQ(::access(dir_.path("bin/vi").c_str(), X_OK), 0);
    // Puts the scratch bin first on PATH so "vi" resolves to the script above.
    EnvVar path("PATH", dir_.path("bin") + ":" + std::getenv("PATH"));
    EnvVar seen("SEEN", seen_file_);
    EnvVar answer("ANSWER", "from fake");
    // "printf 'typed\\n' >" works only because the editor text is run by the shell with the file
    // path appended; the last case reaches vi because both variables are unset.
    const Case cases[] = {
        {"VISUAL before EDITOR", dir_.path("fake-editor"), "false", "from fake"},
        {"EDITOR when VISUAL is empty", "", dir_.path("fake-editor"), "from fake"},
        {"editor text with its own arguments, run by the shell", std::nullopt, "printf 'typed\\n' >", "typed"},
        {"editor text beginning with variable settings", std::nullopt,
         "SEEN=" + seen_file_ + "  ANSWER=assigned " + dir_.path("fake-editor"), "assigned"},
        {"vi when neither is set", std::nullopt, std::nullopt, "from vi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnvVar visual("VISUAL", c.visual);
        EnvVar editor("EDITOR", c.editor);
        EXPECT_EQ(brantel::get_user_input_via_editor("# hint\n"), c.expected);
    }
}

TEST_F(Editor, NothingWrittenGivesEmpty) {
    EnvVar seen("SEEN", seen_file_);
    EnvVar editor("EDITOR", dir_.path("fake-editor"));
    EnvVar answer("ANSWER", "# 請在此輸入需求\n   \n");
    // Text made only of comment lines and blanks gives "".
    EXPECT_EQ(brantel::get_user_input_via_editor("# 請在此輸入需求\n", "需求"), "");
}

// Without an editor that ends well there is no text to go on with: an error,
// never "" (which callers take as "nothing asked").
TEST_F(Editor, NoEditorToRunIsAnError) {
    EnvVar seen("SEEN", seen_file_);
    brantel_test::make_executable(dir_.path("not-a-folder"), "#!/bin/sh\n");
    // TMPDIR pointing at a regular file makes creating the temporary file fail. The last case
    // writes text and still throws, with the editor text and exit code in the message.
    const struct {
        const char* title;
        std::string editor;
        std::optional<std::string> tmpdir;
        const char* message;
    } cases[] = {
        {"no such program", dir_.path("no-such-editor"), std::nullopt, "無法啟動編輯器 "},
        {"not executable", dir_.path("plain.txt"), std::nullopt, "無法啟動編輯器 "},
        {"no usable temporary folder", dir_.path("fake-editor"), dir_.path("not-a-folder"), "無法建立編輯用的暫存檔"},
        {"an editor that ends with an error status, having written", "ANSWER=typed EDITOR_STATUS=3 fake-editor",
         std::nullopt, "編輯器 ANSWER=typed EDITOR_STATUS=3 fake-editor 結束異常 (Exit Code: 3)，未取得需求"},
    };
    // plain.txt is created here, before the loop, without the execute bit.
    dir_.write("plain.txt", "");
    // Adds the scratch folder to PATH so the bare name fake-editor in the last case resolves.
    EnvVar path("PATH", dir_.path("") + ":" + std::getenv("PATH"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnvVar editor("EDITOR", c.editor);
        EnvVar tmpdir("TMPDIR", c.tmpdir);
        try {
            brantel::get_user_input_via_editor("# hint\n", "需求");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
