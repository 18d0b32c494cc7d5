#include "install/package_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "install/package_description.h"

namespace {

constexpr std::uint32_t kExe = CPackageDescription::kTypeExecutable;
constexpr std::uint32_t kMsi = CPackageDescription::kTypeInstaller;

TEST(PackageTypeFromFileName, OnlyAnEndingThatSaysWhatTheFileIsTellsAType) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> type;
  } cases[] = {
      {"setup.msi", kMsi},
      {"fix.MSP", kMsi},  // a patch goes to Windows Installer too
      {"Tool.EXE", kExe},
      {"run.bat", kExe},
      {"run.cmd", kExe},
      {"setup.sh", kExe},
      {"sub\\dir.d\\tool.exe", kExe},
      {"sub/setup.msi", kMsi},
      // Names that do not tell: someone has to choose.
      {"settings.txt", std::nullopt},
      {"calib-data.bin", std::nullopt},
      {"notes", std::nullopt},
      {"", std::nullopt},
      {".msi", std::nullopt},          // a hidden file's name, no ending
      {".msi.d/setup", std::nullopt},  // the ending of a folder is not the file's
      {"setup.msi\\notes", std::nullopt},
      {"setup.msi.bak", std::nullopt},
      {"setup.exe.", std::nullopt},
      {"setup.msix", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackageTypeFromFileName(c.name), c.type) << "'" << c.name << "'";
  }
}

TEST(PackageTypeWords, EachWordNamesItsTypeBothWaysAndSaysWhatHappens) {
  for (const PackageTypeInfo& info : PackageTypes()) {
    EXPECT_EQ(PackageTypeOfWord(info.word), info.type) << info.word;
    EXPECT_EQ(PackageTypeWord(info.type), info.word);
    EXPECT_FALSE(PackageTypeEffect(info.type).empty()) << info.word;
  }
  EXPECT_EQ(PackageTypeEffect(kExe), "runs as a program");
  EXPECT_EQ(PackageTypeEffect(kMsi), "installed by Windows Installer");
  EXPECT_EQ(PackageTypeEffect(CPackageDescription::kTypeNotInstallable), "only stored");
  EXPECT_EQ(PackageTypeWord(3), "type 3");
  EXPECT_EQ(PackageTypeEffect(3), "");
  EXPECT_EQ(PackageTypeOfWord("EXE"), std::nullopt);
  EXPECT_EQ(PackageTypeOfWord("0"), std::nullopt);
}

}  // namespace
