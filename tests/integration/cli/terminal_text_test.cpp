// Text from outside on a terminal: a file name that holds escape sequences
// or a newline is shown written out in every command (never a retitled or
// cleared terminal, never a forged line), and the JSON outputs escape it as
// JSON does, so that a script reads the name back as it is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

TEST(TerminalTextTest, ControlCharactersAreWrittenOut) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"a\nb", "a\\nb"},
        {"tab\there\r", "tab\\there\\r"},
        {"x\x1b]0;PWNED\a\x1b[2J.wav", "x\\x1b]0;PWNED\\x07\\x1b[2J.wav"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m \xc2\x85",
         "c1 \\u009b31m \\u0085"},  // CSI and NEL, as UTF-8
        {"raw \x9b"
         "31m",
         "raw \\x9b31m"},  // 8-bit CSI: not UTF-8
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
        {"d:\\shows\\a.wav", "d:\\shows\\a.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
    const std::string name = "a\nb\x7f\xc2\x9b\x1b";
    const std::string dumped = TerminalJson(json{{"name", name}}.dump());
    EXPECT_EQ(dumped, R"({"name":"a\nb\u007f\u009b\u001b"})");
    EXPECT_EQ(json::parse(dumped)["name"], name);
}

// No byte a terminal acts on, bar the line ends the command writes itself.
bool HasControls(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0x9b) return true;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

TEST(TerminalTextTest, NamesAreShownWrittenOutByEveryCommand) {
    TempDir dir;
    const std::string hostile = "x\x1b]0;PWNED\a\x1b[2J\nforged line\x7f\xc2\x9b.wav";
    const std::string shown = "x\\x1b]0;PWNED\\x07\\x1b[2J\\nforged line\\x7f\\u009b.wav";
    test::WriteWav(dir / hostile, 48000, 1, 4800, [](int64_t i, int) { return static_cast<int16_t>(i); });
    // Pictures where sound is asked for: a problem that names the file.
    test::WriteY4m(dir / (hostile + ".y4m"), 16, 16, 25, 2, test::FlatPicture([](int) { return uint8_t{9}; }));
    json timeline = {{"audio", {{"clips", {{{"path", hostile}}, {{"path", hostile + ".y4m"}, {"start", 0.05}}}}}}};
    WriteText(dir / "t.json", timeline.dump());

    const test::RunResult plan = RunTavlo({"plan", "t.json"}, dir.path());
    EXPECT_EQ(plan.status, 2) << plan.err;
    EXPECT_NE(plan.out.find("  0   " + shown), std::string::npos) << plan.out;
    EXPECT_FALSE(HasControls(plan.out + plan.err)) << plan.out << plan.err;

    const test::RunResult plan_json = RunTavlo({"plan", "--json", "t.json"}, dir.path());
    EXPECT_FALSE(HasControls(plan_json.out)) << plan_json.out;
    EXPECT_EQ(json::parse(plan_json.out)["audio"]["clips"][0]["path"], hostile) << plan_json.out;

    const test::RunResult render = RunTavlo({"render", "t.json", "-o", "out.wav", "-v"}, dir.path());
    EXPECT_EQ(render.status, 2) << render.err;
    EXPECT_NE(render.err.find("audio.clips[1].path: no audio stream in " + shown + ".y4m"), std::string::npos)
        << render.err;
    EXPECT_FALSE(HasControls(render.err)) << render.err;

    // A render that runs: the library's log lines name the file too.
    WriteText(dir / "one.json", json{{"audio", {{"clips", {{{"path", hostile}}}}}}}.dump());
    const test::RunResult ran = RunTavlo({"render", "one.json", "-o", hostile + ".out.wav", "-v"}, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("tavlo: wrote " + shown + ".out.wav"), std::string::npos) << ran.err;
    EXPECT_FALSE(HasControls(ran.err)) << ran.err;

    const test::RunResult probe = RunTavlo({"probe", hostile, "gone\x1b[31m.wav"}, dir.path());
    EXPECT_EQ(probe.out.rfind(shown + "\n", 0), 0u) << probe.out;
    EXPECT_NE(probe.err.find("tavlo probe: gone\\x1b[31m.wav: no such file"), std::string::npos) << probe.err;
    EXPECT_FALSE(HasControls(probe.out + probe.err)) << probe.out << probe.err;

    const test::RunResult probe_json = RunTavlo({"probe", "--json", hostile}, dir.path());
    EXPECT_FALSE(HasControls(probe_json.out)) << probe_json.out;
    EXPECT_EQ(json::parse(probe_json.out)["files"][0]["path"], hostile);
}

// A timeline that is not UTF-8: its problems still come as JSON (a stray
// byte as U+FFFD) and written out on the terminal.
TEST(TerminalTextTest, ProblemsOfAFileThatIsNotUtf8ComeAsJson) {
    TempDir dir;
    WriteText(dir / "t.json", "{\"audio\": {\"clips\": [{\"path\": \"gone\xff\x1b.wav\"}]}}");
    const test::RunResult r = RunTavlo({"plan", "--json", "t.json"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    const json out = json::parse(r.out);
    EXPECT_EQ(out["file"], "t.json");
    ASSERT_EQ(out["problems"].size(), 1u) << r.out;
    EXPECT_NE(out["problems"][0]["message"].get<std::string>().find("not valid JSON"), std::string::npos);
    EXPECT_NE(r.err.find("gone\\xff"), std::string::npos) << r.err;
    EXPECT_FALSE(HasControls(r.out + r.err)) << r.out << r.err;
}

}  // namespace
}  // namespace tavlo::cli
