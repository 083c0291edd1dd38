// Unpacking into a folder: what lands where and with which modes, and one table of bad
// packages (made by python3's zipfile, 7-Zip and our own writer), each refused with the
// target folder unchanged.
#include "lib/zip/unpack.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "lib/zip/writer.h"
#include "lib/zip/zip_test_support.h"

namespace zipio {
namespace {

namespace fs = std::filesystem;

std::string Pack(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& passwords) {
  std::string out;
  StreamWriter writer([&](std::string_view bytes) { out.append(bytes); });
  for (size_t i = 0; i < files.size(); ++i) {
    writer.Begin(files[i].first, passwords[i % passwords.size()]);
    writer.Write(files[i].second);
  }
  writer.Close();
  return out;
}

// Every path below the folder with the file contents, to see that nothing changed.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string content = "<folder>";
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      content = s.str();
    }
    out[fs::relative(e.path(), folder).string()] = content;
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(UnpackInto, PlacesFilesAndFoldersWithFixedModes) {
  testing::Scratch scratch;
  const std::string target = scratch.Path("media/p1");
  scratch.Write("media/p1/img/a.png", "old");
  scratch.Write("media/p1/keep.txt", "kept");
  const std::string bytes = scratch.Python(R"(
with zipfile.ZipFile(out, "w") as z:
    i = zipfile.ZipInfo("img/a.png"); i.external_attr = (0o100777 << 16); z.writestr(i, "new")
    z.writestr("img/deep/b.png", "b")
    d = zipfile.ZipInfo("empty/"); d.external_attr = (0o40777 << 16); z.writestr(d, "")
    z.writestr("dashboard.json", '{"name":"x"}')
)");
  Package package(bytes, "", Limits{});
  const auto held = UnpackInto(package, target, "dashboard.json");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, R"({"name":"x"})");
  EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"empty", "<folder>"},
                                                               {"img", "<folder>"},
                                                               {"img/a.png", "new"},
                                                               {"img/deep", "<folder>"},
                                                               {"img/deep/b.png", "b"},
                                                               {"keep.txt", "kept"}}))
      << "the held entry never lands; an existing file is replaced, others stay";
  EXPECT_EQ(ModeOf(target + "/img/a.png"), 0640u) << "no bit comes from the package";
  EXPECT_EQ(ModeOf(target + "/img/deep"), 0750u);
  EXPECT_EQ(ModeOf(target + "/empty"), 0750u);
  // No staging folder stays behind.
  EXPECT_EQ(Tree(scratch.Path("media")).size(), Tree(target).size() + 1);

  // A target that does not exist yet is made.
  Package again(bytes, "", Limits{});
  UnpackInto(again, scratch.Path("media/p2/sub"), "dashboard.json");
  EXPECT_EQ(scratch.Read("media/p2/sub/img/deep/b.png"), "b");
}

TEST(UnpackInto, BadPackagesChangeNothing) {
  testing::Scratch scratch;
  // The world the unpacking may change: the target, a link in it to the outside, the outside.
  const std::string world = scratch.Path("world");
  scratch.Write("world/outside.txt", "outside");
  const std::string target = world + "/media/p1";
  scratch.Write("world/media/p1/keep.txt", "kept");
  fs::create_symlink(world, target + "/link");
  const auto before = Tree(world);

  const auto python = [&](const std::string& writes) {
    return scratch.Python("with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n" + writes);
  };
  scratch.Write("plain.txt", "secret");
  ASSERT_EQ(std::system(("cd " + scratch.root() + " && 7zz a -tzip -bso0 -bsp0 -ppw -mem=ZipCrypto trad.zip plain.txt").c_str()), 0);
  const std::string traditional = scratch.Read("trad.zip");
  // A package whose central directory declares a size other than the content's.
  std::string lying = python("    z.writestr('a.txt', 'hello world')\n");
  const size_t central = lying.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  lying[central + 24] = 5;  // uncompressed size 11 -> 5
  // An encrypted package with one byte of its content changed.
  std::string tampered = Pack({{"a.txt", std::string(1000, 'a')}}, {"pw"});
  tampered[30 + 5 + 11 + 18 + 3] ^= 0x01;
  Limits small;
  small.entries = 3;
  small.unpacked_bytes = 1 << 20;

  struct Case {
    const char* name;
    std::string package;
    std::string password;
    Limits limits;
  } cases[] = {
      {"a .. segment", python("    z.writestr('../escape.txt', 'x')\n"), "", {}},
      {"a .. inside", python("    z.writestr('a/../../escape.txt', 'x')\n"), "", {}},
      {"an absolute name", python("    z.writestr('/tmp/escape.txt', 'x')\n"), "", {}},
      {"a drive letter", python("    z.writestr('C:/escape.txt', 'x')\n"), "", {}},
      {"a backslash", python("    z.writestr('a\\\\..\\\\escape.txt', 'x')\n"), "", {}},
      {"a link",
       python("    i = zipfile.ZipInfo('ln'); i.create_system = 3; i.external_attr = (0o120777 << 16)\n"
              "    z.writestr(i, '/etc/passwd')\n"),
       "", {}},
      {"a device",
       python("    i = zipfile.ZipInfo('dev'); i.create_system = 3; i.external_attr = (0o20644 << 16)\n"
              "    z.writestr(i, '')\n"),
       "", {}},
      {"two entries on one path", python("    z.writestr('a.txt', 'x')\n    z.writestr('a.txt', 'y')\n"), "", {}},
      {"a file under a file", python("    z.writestr('a', 'x')\n    z.writestr('a/b', 'y')\n"), "", {}},
      {"a path through a link in the target", python("    z.writestr('link/escape.txt', 'x')\n"), "", {}},
      {"too many entries", python("    for n in range(4): z.writestr(str(n), 'x')\n"), "", small},
      {"a bomb", python("    z.writestr('zeros', b'\\0' * (8 << 20))\n"), "", small},
      {"lying sizes", lying, "", {}},
      {"plain and encrypted mixed", Pack({{"a", "x"}, {"b", "y"}}, {"pw", ""}), "pw", {}},
      {"traditional encryption under a password", traditional, "pw", {}},
      {"encrypted without a password", Pack({{"a", "x"}}, {"pw"}), "", {}},
      {"a wrong password", Pack({{"a", "x"}}, {"pw"}), "other", {}},
      {"a tampered encrypted entry", tampered, "pw", {}},
      {"no zip at all", "not a zip", "", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      Package package(k.package, k.password, k.limits);
      UnpackInto(package, target);
      ADD_FAILURE() << "unpacked";
    } catch (const Refused& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_TRUE(Tree(world) == before);
  }
}

}  // namespace
}  // namespace zipio
