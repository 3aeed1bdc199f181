/*
 * Checks the bundled English and Japanese message resources and the functions that use them. Both
 * resources must list the same message ids in the same blank-line-separated groups, and every
 * message must translate to its text in MESSAGES. Further tests cover how arguments and numbers
 * are filled in, what the resource parser rejects, which language tags are accepted, that defects
 * in compiled-in data end the program, and how the language is chosen from locale variables.
 * MESSAGES serves both as the expected order of ids and as the expected translations.
 */
#include "shell/i18n.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/resources.hpp"

namespace {

using shell::Language;

// One message id with the text translate gives for it, without arguments, in each language.
struct Message {
    std::string_view key;
    std::string_view en;
    std::string_view ja;  // placeables without arguments show their fallbacks
};

// Every message of both resources, in resource order.
constexpr Message MESSAGES[] = {
    {"app-title", "Velmaris WEFAX", "Velmaris WEFAX"},
    {"menu-file", "File", "ファイル"},
    {"menu-view", "View", "表示"},
    {"menu-settings", "Settings", "設定"},
    {"menu-help", "Help", "ヘルプ"},
    {"menu-zoom-in", "Zoom In", "拡大"},
    {"menu-zoom-out", "Zoom Out", "縮小"},
    {"menu-zoom-reset", "Reset Zoom ({$percent}%)", "拡大率をリセット ({$percent}%)"},
    {"menu-view-strip", "Chart Strip", "チャート帯"},
    {"menu-view-chart", "Chart", "チャート"},
    {"menu-view-folder", "Received Charts", "受信したチャート"},
    {"menu-open-received", "Open Received Folder", "受信フォルダーを開く"},
    {"menu-open-config", "Open Config Folder", "設定フォルダーを開く"},
    {"menu-quit", "Quit", "終了"},
    {"menu-language", "Language", "言語"},
    {"menu-manual", "Manual", "マニュアル"},
    {"input-device", "Input device", "入力デバイス"},
    {"action-save-chart", "Save Chart…", "画像を保存…"},
    {"action-auto-save", "Save Charts Automatically", "受信画像を自動保存"},
    {"action-infer-lpm", "Detect Line Rate", "走査速度を自動判別"},
    {"action-narrow-shift", "Narrow Shift (±150 Hz)", "ナローシフト (±150 Hz)"},
    {"action-auto-start", "Auto start", "自動開始"},
    {"action-auto-stop", "Auto stop", "自動停止"},
    {"action-slant", "Slant", "傾き補正"},
    {"action-invert", "Invert", "白黒反転"},
    {"action-start", "Start", "開始"},
    {"action-stop", "Stop", "停止"},
    {"action-clear", "Clear", "消去"},
    {"action-save", "Save", "保存"},
    {"label-phase", "Phase", "位相"},
    {"label-slant", "Rate", "速度"},
    {"label-signal", "Signal", "信号"},
    {"label-apt", "APT", "APT"},
    {"label-tuned", "tuned {$offset} Hz", "同調ずれ {$offset} Hz"},
    {"state-idle", "LISTENING", "待機中"},
    {"state-starting", "START TONE", "開始トーン"},
    {"state-phasing", "PHASING", "位相合わせ"},
    {"state-imaging", "RECEIVING", "受信中"},
    {"state-complete", "COMPLETE", "受信完了"},
    {"state-stopped", "STOPPED", "中断"},
    {"state-with-format", "{$state} · {$format}", "{$state} · {$format}"},
    {"state-with-lines", "{$state} · {$format} · {$lines} lines",
     "{$state} · {$format} · {$lines} 行"},
    {"status-no-audio", "No input device", "入力デバイスなし"},
    {"hint-drop-wav", "Drop a WAV recording here, or tune a receiver in",
     "WAV ファイルをここにドロップするか、受信機を合わせてください"},
    {"status-saved", "Saved", "保存しました"},
    {"status-opening", "Opening", "開いています"},
    {"status-reading", "Reading", "読み込み中"},
    {"status-length-from-file", "its header was never finished: the length is taken from the file",
     "ヘッダーが未完成のため、長さはファイルから求めました"},
    {"error-config", "Configuration could not be read", "設定を読み込めませんでした"},
    {"error-device-lost", "The capture device stopped", "入力デバイスが停止しました"},
    {"error-open-folder", "The folder could not be opened", "フォルダーを開けませんでした"},
    {"error-open-manual", "The manual could not be opened in a browser",
     "マニュアルをブラウザーで開けませんでした"},
    {"error-nothing-to-save", "Nothing has been received yet", "まだ何も受信していません"},
    {"error-save-failed", "The chart could not be saved", "画像を保存できませんでした"},
    {"error-wav", "The recording could not be read", "録音を読み込めませんでした"},
    {"hint-folder-reading", "Reading the received-charts folder…",
     "受信チャートのフォルダーを読み込んでいます…"},
    {"hint-folder-empty", "No charts in {$folder} yet", "{$folder} にはまだチャートがありません"},
    {"hint-folder-missing", "The received-charts folder {$folder} does not exist yet",
     "受信チャートのフォルダー {$folder} はまだありません"},
    {"error-folder-unreadable", "The folder {$folder} could not be read: {$reason}",
     "フォルダー {$folder} を読み込めませんでした: {$reason}"},
    {"error-chart-open", "The chart could not be opened", "チャートを開けませんでした"},
    {"label-chart-unreadable", "Unreadable", "読み込めません"},
    {"label-chart-partial", "partial", "途中まで"},
    {"tip-ioc", "Index of cooperation of the chart: 576 for most charts, 288 for a few",
     "チャートの協調係数 (IOC): ほとんどは 576、一部は 288"},
    {"tip-lpm", "Line rate of the chart, in lines per minute", "チャートの走査速度 (毎分の行数)"},
    {"tip-auto-start", "Begin a chart when the start tone is heard",
     "開始トーンを受けたら受信を始める"},
    {"tip-auto-stop", "End the chart when the stop tone is heard",
     "停止トーンを受けたら受信を終える"},
    {"tip-slant", "Straighten charts whose lines drift against the sound card's clock",
     "サウンドカードのクロックとのずれで傾いた画像をまっすぐにする"},
    {"tip-invert", "Swap black and white", "白と黒を入れ替える"},
    {"tip-start", "Begin a chart now, without waiting for the start tone",
     "開始トーンを待たずに今すぐ受信を始める"},
    {"tip-stop", "End the chart being received", "受信中の画像を終える"},
    {"tip-clear", "Clear the chart and listen for the next one", "画像を消去して次の受信を待つ"},
    {"tip-phase", "Move the line start by {$pixels} pixels",
     "行の開始位置を {$pixels} ピクセル動かす"},
    {"tip-rate", "Change the line rate by {$ppm} ppm to straighten a slanted chart",
     "走査速度を {$ppm} ppm 変えて傾いた画像をまっすぐにする"},
    {"tip-rate-readout", "The measured line rate against the nominal one",
     "公称値に対する実測の走査速度"},
    {"tip-save", "Save the chart shown as a PNG file", "表示中の画像を PNG ファイルとして保存する"},
    {"cli-usage", "Usage: {$program} [OPTION...] [RECORDING.wav...]",
     "使い方: {$program} [オプション...] [録音.wav...]"},
    {"cli-about",
     "Receives radiofax weather charts from the sound card and saves them; WAV recordings decode "
     "the same way. Without options it opens its window and decodes the recording given.",
     "サウンドカードから無線ファクスの気象図を受信して保存します。WAV "
     "録音も同じように復号します。オプションがなければウィンドウを開き、指定された録音を復号します"
     "。"},
    {"cli-hyphen", "A recording whose name begins with a hyphen follows -- or is given as ./name.",
     "名前がハイフンで始まる録音は -- の後に置くか、./名前 の形で指定します。"},
    {"cli-help", "show this help and exit", "このヘルプを表示して終了します"},
    {"cli-version", "show the version and exit", "バージョンを表示して終了します"},
    {"cli-decode", "decode the recordings without a window, save every chart and exit",
     "ウィンドウなしで録音を復号し、すべての図を保存して終了します"},
    {"cli-output", "save the decoded charts in FOLDER (with --decode)",
     "復号した図を FOLDER に保存します (--decode と共に)"},
    {"cli-headless", "listen on the sound card without a window until stopped",
     "止められるまでウィンドウなしでサウンドカードを受信します"},
    {"cli-device", "capture from the input device of this name (with --headless)",
     "この名前の入力デバイスから取り込みます (--headless と共に)"},
    {"cli-ioc", "index of cooperation of the charts", "図の IOC (協調指数)"},
    {"cli-lpm", "line rate: 60, 90, 100, 120, 180 or 240 (no detection)",
     "走査速度: 60、90、100、120、180、240 (自動判別なし)"},
    {"cli-no-auto-start", "do not start on the APT start tone", "APT 開始トーンで開始しません"},
    {"cli-no-slant", "do not correct slant", "傾きを補正しません"},
    {"cli-inverted", "invert black and white", "白黒を反転します"},
    {"cli-narrow", "narrow shift (±150 Hz)", "ナローシフト (±150 Hz)"},
    {"notify-saved", "Chart saved", "画像を保存しました"},
    {"capture-lost", "Capture device lost ({$device}: {$detail}); trying again every {$seconds} s",
     "入力デバイスが失われました（{$device}: {$detail}）。{$seconds} 秒ごとに再試行します"},
    {"capture-cannot-open",
     "Capture device could not be opened ({$device}: {$detail}); trying again every {$seconds} s",
     "入力デバイスを開けませんでした（{$device}: {$detail}）。{$seconds} 秒ごとに再試行します"},
    {"capture-not-found", "Capture device not found ({$device}); trying again every {$seconds} s",
     "入力デバイスが見つかりません（{$device}）。{$seconds} 秒ごとに再試行します"},
    {"capture-none", "No capture device found; trying again every {$seconds} s",
     "入力デバイスがありません。{$seconds} 秒ごとに再試行します"},
    {"menu-open-recording", "Open Recording…", "録音を開く…"},
    {"chooser-title", "Open Recording", "録音を開く"},
    {"chooser-filter", "WAV recordings", "WAV 録音"},
    {"chooser-up", "Up", "上へ"},
    {"chooser-open", "Open", "開く"},
    {"chooser-cancel", "Cancel", "キャンセル"},
    {"chooser-empty", "No folders or WAV recordings here", "フォルダーも WAV 録音もありません"},
    {"instance-opened", "The running copy opens {$path}.",
     "起動中のプログラムが {$path} を開きます。"},
    {"instance-raised", "The running copy was brought to the front.",
     "起動中のプログラムを前面に出しました。"},
    {"instance-no-answer",
     "Another copy holds {$lock} but does not answer at {$socket}: {$reason}.",
     "別のプログラムが {$lock} を使用中ですが、{$socket} で応答しません: {$reason}。"},
    {"action-viewer-fit", "Fit", "幅に合わせる"},
    {"action-viewer-turn-left", "Turn Left", "左に回転"},
    {"action-viewer-turn-right", "Turn Right", "右に回転"},
    {"action-viewer-current", "Back to the Current Chart", "受信中のチャートに戻る"},
    {"tip-viewer-fit",
     "Fit the chart's width to the window and follow the newest line (0, or a double click)",
     "チャートの幅をウィンドウに合わせ、最新のラインを追います (0 またはダブルクリック)"},
    {"tip-viewer-actual",
     "One screen pixel per chart pixel (1); the wheel or + and - zoom around the pointer, dragging "
     "moves the chart",
     "画面の1ピクセルをチャートの1ピクセルにします (1)。ホイールか + と - "
     "でポインターの位置を中心に拡大縮小し、ドラッグでチャートを動かします"},
    {"tip-viewer-turn",
     "Turn the chart a quarter turn (R, Shift+R); the next chart is turned the same way",
     "チャートを90度回転します (R、Shift+R)。次のチャートも同じ向きになります"},
};

// The message ids of a resource in file order, with an empty entry for each blank line, so that
// the groups must match as well as the keys.
std::vector<std::string> key_lines(std::string_view text) {
    // Each line, blank ones included, gives one entry: the text before its first " = ", or the
    // whole line when it has none. Example: "a = x\n\nb = y\n" gives {"a", "", "b"}; the final
    // newline adds no entry because start then equals the size.
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On the last line without a newline, end is npos, so the count wraps to a huge value and
        // substr clips it to the rest of the text.
        const std::string_view line = text.substr(start, end - start);
        keys.emplace_back(line.substr(0, line.find(" = ")));
        start = end == std::string_view::npos ? text.size() : end + 1;
    }
    return keys;
}

TEST(Resources, BothLanguagesHoldTheSameKeysInTheSameGroups) {
    // Each resource is checked for a final newline, at most one blank line in a row, and parsing
    // before the two are compared.
    const std::string_view en = shell::i18n::resource_text(Language::En);
    const std::string_view ja = shell::i18n::resource_text(Language::Ja);
    for (const std::string_view text : {en, ja}) {
        ASSERT_FALSE(text.empty());
        // Without the final newline, the last line would still be split, but the resources are
        // required to end one.
        EXPECT_EQ(text.back(), '\n');
        // Three newlines in a row would mean two blank lines, giving two empty entries between
        // groups.
        EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos);
        ASSERT_TRUE(shell::parse_fluent_resource(text).has_value());
    }
    // Equal lists mean equal ids in equal order, with the blank lines at the same places.
    EXPECT_EQ(key_lines(en), key_lines(ja));
    std::vector<std::string> listed;
    for (const Message& m : MESSAGES) {
        listed.emplace_back(m.key);
    }
    std::vector<std::string> keys = key_lines(en);
    // Group breaks are dropped before comparing with MESSAGES, which has none; MESSAGES must
    // therefore follow the English resource's order.
    std::erase(keys, std::string());
    EXPECT_EQ(keys, listed);
}

TEST(Translate, EveryKeyInBothLanguages) {
    const shell::Localizer en = shell::build_localizer(Language::En);
    const shell::Localizer ja = shell::build_localizer(Language::Ja);
    EXPECT_EQ(en.language, Language::En);
    EXPECT_EQ(ja.language, Language::Ja);
    // Comparing counts catches a resource message that MESSAGES lacks, since the loop below only
    // checks the listed keys.
    EXPECT_EQ(en.bundle.messages.size(), std::size(MESSAGES));
    EXPECT_EQ(ja.bundle.messages.size(), std::size(MESSAGES));
    for (const Message& m : MESSAGES) {
        EXPECT_EQ(shell::translate(en, m.key), m.en) << m.key;
        EXPECT_EQ(shell::translate(ja, m.key), m.ja) << m.key;
    }
}

TEST(Translate, ArgumentsAreInsertedBareAndNumbersInPlainDecimal) {
    const shell::Localizer en = shell::build_localizer(Language::En);
    const shell::Localizer ja = shell::build_localizer(Language::Ja);
    // An integer 110 and a double 110.0 both print as "110", with no fractional part.
    EXPECT_EQ(shell::translate_args(en, "menu-zoom-reset", {{"percent", 110}}),
              "Reset Zoom (110%)");
    EXPECT_EQ(shell::translate_args(ja, "menu-zoom-reset", {{"percent", 110.0}}),
              "拡大率をリセット (110%)");
    // String arguments are inserted as given, with no quoting or isolation marks around them.
    EXPECT_EQ(shell::translate_args(
                  en, "state-with-lines",
                  {{"state", "RECEIVING"}, {"format", "IOC 576 / 120 LPM"}, {"lines", 1234}}),
              "RECEIVING · IOC 576 / 120 LPM · 1234 lines");
    EXPECT_EQ(shell::translate_args(
                  ja, "state-with-lines",
                  {{"state", "受信中"}, {"format", "IOC 288 / 60 LPM"}, {"lines", 1234}}),
              "受信中 · IOC 288 / 60 LPM · 1234 行");

    struct Case {
        double number;
        std::string_view text;
    };
    // Numbers print in plain decimal: no exponent for 1e20, no ".0" for -3, and no trailing zeros
    // for 0.5 or 0.0001.
    constexpr Case numbers[] = {
        {0.5, "0.5"}, {-3.0, "-3"}, {1e20, "100000000000000000000"}, {0.0001, "0.0001"}};
    for (const Case c : numbers) {
        EXPECT_EQ(shell::translate_args(en, "menu-zoom-reset", {{"percent", c.number}}),
                  "Reset Zoom (" + std::string(c.text) + "%)");
    }
}

TEST(Translate, MissingArgumentsAndLaterDuplicates) {
    const shell::Localizer en = shell::build_localizer(Language::En);
    // Without arguments, each placeable stays as written.
    EXPECT_EQ(shell::translate(en, "state-with-format"), "{$state} · {$format}");
    // Arguments that are given are filled in; missing ones keep their placeable text.
    EXPECT_EQ(shell::translate_args(en, "state-with-lines", {{"state", "COMPLETE"}}),
              "COMPLETE · {$format} · {$lines} lines");
    // When a name is given twice, the later value wins, so state becomes "c".
    EXPECT_EQ(shell::translate_args(en, "state-with-format",
                                    {{"state", "a"}, {"format", "b"}, {"state", "c"}}),
              "c · b");
}

TEST(Translate, UnknownKeyIsReturnedUnchanged) {
    for (const Language language : {Language::En, Language::Ja}) {
        const shell::Localizer localizer = shell::build_localizer(language);
        // A misspelled id comes back as it is, and so does the empty id.
        EXPECT_EQ(shell::translate(localizer, "menu-fiel"), "menu-fiel");
        EXPECT_EQ(shell::translate(localizer, ""), "");
    }
}

TEST(Translate, SwitchingLanguagesBackGivesTheSameTexts) {
    // Assigning a new localizer replaces the old one whole; after switching back, every English
    // text matches, so nothing Japanese stays behind.
    shell::Localizer localizer = shell::build_localizer(Language::En);
    localizer = shell::build_localizer(Language::Ja);
    EXPECT_EQ(shell::translate(localizer, "menu-file"), "ファイル");
    localizer = shell::build_localizer(Language::En);
    for (const Message& m : MESSAGES) {
        EXPECT_EQ(shell::translate(localizer, m.key), m.en) << m.key;
    }
}

TEST(FluentParser, RejectsWhatTheResourcesDoNotUse) {
    // Rejected forms: a comment line, an id without " = ", an empty value, a term, a variable
    // without a name, a string literal placeable, a stray closing brace, an unclosed placeable and
    // an attribute line.
    constexpr std::string_view bad[] = {
        "# a comment\n", "key\n",         "key =\n",
        "-term = x\n",   "key = { $ }\n", "key = { \"s\" }\n",
        "key = a } b\n", "key = { $x\n",  "ok = x\n  .attr = y\n",
    };
    for (const std::string_view text : bad) {
        EXPECT_FALSE(shell::parse_fluent_resource(text).has_value()) << text;
    }
    // The accepted example shows that trailing spaces of a value are dropped, the space before a
    // placeable is kept, spaces after " = " are dropped, a blank line between messages is allowed,
    // and an id may hold a hyphen and a digit.
    const auto parsed = shell::parse_fluent_resource("a = x { $v }y  \n\nb-2 =   z\n");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->messages.size(), 2u);
    // A value is a sequence of text pieces and variable references in the order they appear.
    const std::vector<shell::FluentElement> a = {std::string("x "), shell::FluentVariable{"v"},
                                                 std::string("y")};
    EXPECT_EQ(parsed->messages[0].value, a);
    EXPECT_EQ(parsed->messages[1].id, "b-2");
    EXPECT_EQ(parsed->messages[1].value, std::vector<shell::FluentElement>{std::string("z")});
}

TEST(LanguageTag, WellFormedTagsOnly) {
    // Accepted tags are normalized to a lower-case language and an upper-case region, so "EN-us"
    // becomes "en-US".
    EXPECT_EQ(shell::parse_language_tag("en"), "en");
    EXPECT_EQ(shell::parse_language_tag("ja"), "ja");
    EXPECT_EQ(shell::parse_language_tag("EN-us"), "en-US");
    // Rejected: empty, one letter, an underscore separator, a leading or trailing hyphen, an
    // overlong tag and a digit in the language.
    for (const std::string_view bad : {"", "e", "en_US", "en-", "-en", "toolongtag", "e1"}) {
        EXPECT_FALSE(shell::parse_language_tag(bad).has_value()) << bad;
    }
}

// localizer_or_die takes a language, a tag and resource text, and ends the program on each defect
// with "fatal internal error: " followed by the check that failed.
TEST(BuildLocalizerDeathTest, DefectsInCompiledInDataAreFatal) {
    struct Case {
        std::string_view tag;
        std::string_view resource;
        const char* message;
    };
    // The three defects are a resource that does not parse, a tag with an underscore and the same
    // id defined twice.
    constexpr Case cases[] = {
        {"en", "key = { oops\n", "bundled locale resource parses"},
        {"en_GB", "key = x\n", "locale tag is well formed"},
        {"en", "key = x\nkey = y\n", "bundled locale resource has no conflicting messages"},
    };
    for (const Case& c : cases) {
        // EXPECT_DEATH runs the call in a child process and matches the expected text, as a
        // regular expression, against what it wrote to standard error.
        EXPECT_DEATH(shell::i18n::localizer_or_die(Language::En, c.tag, c.resource),
                     std::string("fatal internal error: ") + c.message);
    }
}

}  // namespace

// language_from_locale reads variables only through the function passed to it. The first of
// LC_ALL, LC_MESSAGES and LANG that is set decides; values starting with a lower-case "ja"
// language part select Japanese and all others English, whatever the encoding.
TEST(LanguageFromLocale, FirstSetVariableDecides) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        Language expected;
    };
    // Example: "JA_JP" gives English, so the language part is matched case-sensitively, and
    // "jv_ID" gives English although it starts with "j".
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, Language::En},
        {std::nullopt, std::nullopt, "ja_JP.UTF-8", Language::Ja},
        {std::nullopt, std::nullopt, "ja", Language::Ja},
        {std::nullopt, std::nullopt, "C.UTF-8", Language::En},
        {std::nullopt, "ja_JP.UTF-8", "en_GB.UTF-8", Language::Ja},
        {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::En},
        {"ja_JP.eucJP", "en_US.UTF-8", std::nullopt, Language::Ja},
        // An empty value counts as unset, as it does for the C library.
        {"", "", "ja_JP.UTF-8", Language::Ja},
        {std::nullopt, std::nullopt, "JA_JP", Language::En},
        {std::nullopt, std::nullopt, "jv_ID", Language::En},
    };
    for (const Case& c : cases) {
        // A variable that is not set is given as nullopt.
        const auto variable = [&](const char* name) -> std::optional<std::string> {
            const std::string_view n(name);
            if (n == "LC_ALL") return c.lc_all;
            if (n == "LC_MESSAGES") return c.lc_messages;
            if (n == "LANG") return c.lang;
            // Any other name gets a Japanese value, so consulting it would break the cases that
            // expect English, such as the one where all three are unset.
            return "ja_JP.UTF-8";  // no other variable may be consulted
        };
        // On failure, the three values are printed in order, with "-" for an unset one.
        EXPECT_EQ(shell::language_from_locale(variable), c.expected)
            << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}
