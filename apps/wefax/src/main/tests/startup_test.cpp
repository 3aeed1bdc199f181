/*
 * Checks the startup helpers one at a time against scratch folders and a fake environment. It
 * covers how the settings, received-charts and log paths are derived from HOME, the XDG variables,
 * the password entry and the user-directories file, and how the window's instance lock and the
 * per-device service locks choose a folder and refuse a second holder. It also covers how the
 * folders and an empty settings file are prepared, how the log is rotated and opened, how the icon
 * is decoded and how paths that are not UTF-8 are shown. Each test makes its own TempDir and
 * Environment, so no test reads another's files or the real environment.
 */
#include "main/startup.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace app {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, made by mkdtemp from a pattern whose trailing X's
// it replaces, and removed with all its contents when the object goes out of scope.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "wefax-startup-XXXXXX").string();
        // mkdtemp writes the chosen name into the buffer in place, which is why the pattern is a
        // mutable string and its data() is passed.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// An Environment whose variable lookup answers only from vars and whose password-entry lookup
// always returns passwd; both lambdas capture by value, so the result outlives the arguments.
Environment fake_env(std::map<std::string, std::string> vars,
                     std::optional<std::string> passwd = std::nullopt) {
    return Environment{
        [vars](const char* name) -> std::optional<std::string> {
            const auto found = vars.find(name);
            // A name absent from vars reads as unset, which is not the same as a name mapped to an
            // empty string; the second ResolvePaths case relies on HOME being present but empty.
            return found == vars.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        [passwd] { return passwd; },
    };
}

// Creates any missing parent folders first, then writes text as raw bytes, replacing an existing
// file.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each case lists the variables, the password entry's home and the expected paths in the order
// settings file, received folder, log file.
TEST(ResolvePaths, BuildsTheThreePathsFromTheBaseDirectories) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> passwd;
        AppPaths expected;
    };
    const Case cases[] = {
        {{{"HOME", "/h"}},
         "/p",
         {"/h/.config/velmaris/wefax/config.toml", "/h/Pictures/Velmaris WEFAX/Received",
          "/h/.local/state/velmaris/wefax/logs/velmaris-wefax.log"}},
        // An empty HOME falls back to the password database; relative bases are ignored.
        {{{"HOME", ""}, {"XDG_CONFIG_HOME", "rel/config"}, {"XDG_STATE_HOME", "rel/state"}},
         "/p",
         {"/p/.config/velmaris/wefax/config.toml", "/p/Pictures/Velmaris WEFAX/Received",
          "/p/.local/state/velmaris/wefax/logs/velmaris-wefax.log"}},
        {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st"}},
         std::nullopt,
         {"/cfg/velmaris/wefax/config.toml", "/h/Pictures/Velmaris WEFAX/Received",
          "/st/velmaris/wefax/logs/velmaris-wefax.log"}},
    };
    for (const Case& c : cases) {
        const auto paths = resolve_paths(fake_env(c.vars, c.passwd));
        // The cases have no names, so a failure is labelled with the expected settings file.
        ASSERT_TRUE(paths) << c.expected.config_file;
        EXPECT_EQ(*paths, c.expected);
    }
}

// With neither HOME nor a password entry there is no base from which any of the three paths can be
// built.
TEST(ResolvePaths, WithoutAnyHomeFailsWithNotFound) {
    const auto paths = resolve_paths(fake_env({}, std::nullopt));
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(paths.error().message,
              "No home folder is known: HOME is not set and the user's password entry names "
              "none.");
}

// The user-dirs file is read from the home's .config folder and its $HOME replaced by the home
// path, so Pictures becomes home/Charts with the program's folder appended.
TEST(ResolvePaths, TakesThePicturesFolderFromTheUserDirectoriesFile) {
    TempDir home;
    write_file(home.path / ".config/user-dirs.dirs",
               "# comment\nXDG_PICTURES_DIR=\"$HOME/Charts\"\n");
    const auto paths = resolve_paths(fake_env({{"HOME", home.path.string()}}));
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->received_dir, (home.path / "Charts/Velmaris WEFAX/Received").string());
}

// Parses text as a user-dirs file with "/h" as the home. "$HOME/" names the home itself and counts
// as no pictures folder; unquoted or relative values are refused; a key and value on separate
// lines do not count. Of several valid entries the last wins, but a later switched-off entry
// leaves the earlier one in force.
TEST(UserDirs, PicturesEntryRules) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},  // a switched-off folder
        {"XDG_PICTURES_DIR=\"$HOME/Charts\"\n", "/h/Charts"},
        {"  XDG_PICTURES_DIR \t=  \"/srv/pics\"  \n", "/srv/pics"},
        {"XDG_PICTURES_DIR=\"$HOME/My\\ Pics\"", "/h/My Pics"},
        {"XDG_PICTURES_DIR=$HOME/NoQuotes\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"relative/pics\"\n", std::nullopt},
        {"XDG_PICTURES_DIR\n\"$HOME/x\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"/first\"\nXDG_PICTURES_DIR=\"/second\"\n", "/second"},
        {"XDG_PICTURES_DIR=\"/first\"\nXDG_PICTURES_DIR=\"$HOME/\"\n", "/first"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictures_dir_from_user_dirs(c.text, "/h"), c.expected) << c.text;
    }
}

// The steps depend on their order: the inner scope's lock must still be held for the second
// attempt to fail, and must be released before the third attempt succeeds.
TEST(InstanceLock, FolderChoiceAndExclusion) {
    TempDir dir;
    const std::string home = dir.path.string();
    {
        // A relative runtime directory is ignored in favour of TMPDIR.
        auto lock = acquire_instance_lock(
            fake_env({{"HOME", home}, {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", home}}));
        ASSERT_TRUE(lock);
        EXPECT_TRUE(fs::exists(dir.path / "velmaris-wefax.lock"));
        // Held: a second open file description cannot take it.
        EXPECT_FALSE(acquire_instance_lock(fake_env({{"HOME", home}, {"XDG_RUNTIME_DIR", home}})));
    }
    // Released with its owner.
    EXPECT_TRUE(acquire_instance_lock(fake_env({{"HOME", home}, {"XDG_RUNTIME_DIR", home}})));
    // A runtime directory that does not exist.
    EXPECT_FALSE(
        acquire_instance_lock(fake_env({{"HOME", home}, {"XDG_RUNTIME_DIR", home + "/missing"}})));
    // Without a home directory the runtime directory does not count.
    fs::create_directory(dir.path / "tmp");
    // Without HOME, the missing runtime folder is passed over and TMPDIR is used, so this succeeds
    // where the same runtime folder with HOME set failed just above.
    EXPECT_TRUE(acquire_instance_lock(fake_env(
        {{"XDG_RUNTIME_DIR", home + "/missing"}, {"TMPDIR", (dir.path / "tmp").string()}})));
}

// A service's lock is its device's: beside the window's, one per device, refused when held.
TEST(InstanceLock, ServiceLocksAreOnePerDevice) {
    TempDir dir;
    const auto env =
        fake_env({{"HOME", dir.path.string()}, {"XDG_RUNTIME_DIR", dir.path.string()}});
    const auto window = acquire_instance_lock(env);
    ASSERT_TRUE(window);
    // service_lock_name turns a device label into a file name, and take_lock creates and locks
    // that file in the folder chosen from env.
    const auto first = take_lock(env, service_lock_name("Monitor of Null Output"));
    ASSERT_TRUE(first.has_value());
    // Spaces are percent-encoded, so "Monitor of Null Output" becomes Monitor%20of%20Null%20Output
    // in the file name.
    EXPECT_TRUE(fs::exists(dir.path / "velmaris-wefax-headless-Monitor%20of%20Null%20Output.lock"));
    EXPECT_TRUE(take_lock(env, service_lock_name("USB Audio/2")).has_value());
    const auto again = take_lock(env, service_lock_name("Monitor of Null Output"));
    // held is true only when another holder has the lock; a failure to open the file instead
    // leaves held false and carries the system's error code, as in the ENOENT case below.
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().held);
    EXPECT_EQ(again.error().path,
              (dir.path / "velmaris-wefax-headless-Monitor%20of%20Null%20Output.lock").string());
    const auto missing = take_lock(
        fake_env({{"HOME", dir.path.string()}, {"XDG_RUNTIME_DIR", (dir.path / "no").string()}}),
        service_lock_name("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().held);
    EXPECT_EQ(missing.error().os_code, ENOENT);

    // Letters and digits stay, while ':' becomes %3A, ',' becomes %2C, the space %20 and the two
    // UTF-8 bytes of é %C3%A9, one escape per byte.
    EXPECT_EQ(service_lock_name("hw:1,0 \xC3\xA9"),
              "velmaris-wefax-headless-hw%3A1%2C0%20%C3%A9.lock");
    // A 200-character label gives a name of the prefix plus 21 characters, so long labels are cut
    // to a fixed length; the next check shows labels that differ only past the cut still get
    // different names.
    const std::string long_label(200, 'a');
    EXPECT_EQ(service_lock_name(long_label).size(),
              std::string("velmaris-wefax-headless-").size() + 21);
    EXPECT_NE(service_lock_name(long_label), service_lock_name(long_label + "b"));
}

// An empty TMPDIR puts the lock in the working folder, so the test switches into its scratch
// folder and back before asserting, leaving the process's working folder as it was for later
// tests.
TEST(InstanceLock, EmptyTmpdirMeansTheWorkingDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const auto lock = acquire_instance_lock(fake_env({{"TMPDIR", ""}}));
    fs::current_path(before);
    EXPECT_TRUE(lock);
    EXPECT_TRUE(fs::exists(dir.path / "velmaris-wefax.lock"));
}

// Three paths under root whose parent folders do not exist yet, in the order settings file,
// received folder, log file.
AppPaths paths_in(const fs::path& root) {
    return AppPaths{(root / "cfg/velmaris/wefax/config.toml").string(),
                    (root / "pics/Received").string(),
                    (root / "state/logs/velmaris-wefax.log").string()};
}

// Calling prepare_directories twice shows the settings file is created only when absent: the 11
// bytes of "zoom = 2.0\n" survive the second call.
TEST(PrepareDirectories, CreatesFoldersAndAnEmptySettingsFileOnce) {
    TempDir dir;
    const AppPaths paths = paths_in(dir.path);
    ASSERT_TRUE(prepare_directories(paths));
    EXPECT_TRUE(fs::is_directory(dir.path / "state/logs"));
    EXPECT_TRUE(fs::is_directory(paths.received_dir));
    EXPECT_EQ(fs::file_size(paths.config_file), 0U);
    write_file(paths.config_file, "zoom = 2.0\n");
    ASSERT_TRUE(prepare_directories(paths));
    EXPECT_EQ(fs::file_size(paths.config_file), 11U);  // never truncated
}

// A symlink to a regular file is accepted as the settings file, but a folder at that path fails
// with AlreadyExists and a message naming the path.
TEST(PrepareDirectories, SettingsPathMustLeadToAFile) {
    TempDir dir;
    AppPaths paths = paths_in(dir.path);
    write_file(dir.path / "real.toml", "");
    fs::create_directories(fs::path(paths.config_file).parent_path());
    fs::create_symlink(dir.path / "real.toml", paths.config_file);
    EXPECT_TRUE(prepare_directories(paths));

    paths.config_file = (dir.path / "cfg/folder.toml").string();
    fs::create_directories(paths.config_file);
    const auto result = prepare_directories(paths);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message, "The settings path " + paths.config_file + " is not a file.");
}

// A bare file name has no parent folder to create; this fails with InvalidInput, and the message
// says whether it is the settings file or the log file.
TEST(PrepareDirectories, PathsWithoutParentAreRefused) {
    TempDir dir;
    AppPaths paths = paths_in(dir.path);
    paths.config_file = "config.toml";
    auto result = prepare_directories(paths);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message, "The settings file config.toml has no parent folder.");
    paths = paths_in(dir.path);
    paths.log_file = "velmaris-wefax.log";
    result = prepare_directories(paths);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The log file velmaris-wefax.log has no parent folder.");
}

// A regular file stands in the way of the received folder's parents; the message names the first
// component that could not be made, dir/file, with the system's text for that error.
TEST(PrepareDirectories, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
    TempDir dir;
    write_file(dir.path / "file", "");
    AppPaths paths = paths_in(dir.path);
    paths.received_dir = (dir.path / "file/Velmaris WEFAX/Received").string();
    auto result = prepare_directories(paths);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message,
              "The folder " + (dir.path / "file").string() + " could not be created: File exists.");
}

TEST(RotateLog, RotatesFromOneMebibyteAndKeepsOneGeneration) {
    TempDir dir;
    const fs::path log = dir.path / "velmaris-wefax.log";
    const fs::path old = dir.path / "velmaris-wefax.log.1";
    write_file(log, std::string(1048575, 'a'));
    rotate_log(log.string());
    EXPECT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(old));

    write_file(old, "older");
    write_file(log, std::string(1048576, 'b'));
    rotate_log(log.string());
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(old), 1048576U);

    rotate_log((dir.path / "missing.log").string());  // nothing there: ignored
}

// An opened log keeps its old content and appends to it, and its descriptor is close-on-exec, so
// programs started later do not inherit it. A failure returns nothing and prints the path, the
// reason and that the program goes on without a log.
TEST(OpenLogFile, AppendsOrSaysWhyNot) {
    TempDir dir;
    const fs::path log = dir.path / "velmaris-wefax.log";
    write_file(log, "old\n");
    const auto fd = open_log_file(log.string());
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(*fd, "new\n", 4), 4);
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(*fd);
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "old\nnew\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_log_file((dir.path / "missing/velmaris-wefax.log").string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The log file " + (dir.path / "missing/velmaris-wefax.log").string() +
                  " could not be opened: No such file or directory. Going on without a log.\n");
}

// The built-in icon decodes to 512 × 512 RGBA, four bytes per pixel, which is 1048576 bytes; three
// arbitrary bytes are not a PNG and fail to decode.
TEST(Icon, DecodesTo512SquareRgba) {
    const auto icon = load_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 512U);
    EXPECT_EQ(icon->height, 512U);
    EXPECT_EQ(icon->rgba.size(), 512U * 512U * 4U);
    const std::uint8_t not_png[] = {1, 2, 3};
    EXPECT_FALSE(decode_png_rgba(not_png));
}

// Valid UTF-8 such as ß passes unchanged. A lone 0xFF byte becomes U+FFFD (EF BF BD) and the text
// after it is kept. A cut-off three-byte sequence, E3 81, becomes a single U+FFFD rather than one
// per byte.
TEST(DisplayPath, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(display_path("/tmp/ß.wav"), "/tmp/ß.wav");
    EXPECT_EQ(display_path("/tmp/\xff"
                           "a"),
              "/tmp/\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(display_path("\xE3\x81"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace app
