#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// WebKitGTK links the system SQLite into the same process: the program must
// neither export nor import engine symbols, or one library would call the other's.
TEST(ProgramSymbols, NoVaultEngineSymbolInTheDynamicTable) {
  std::filesystem::path program = std::filesystem::path(CORVINHALL_BINARY_DIR) / "host" / "corvinhall";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the desktop program is not built";
  std::string command = "nm -D " + program.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find(" U "), std::string::npos) << "nm printed no symbols: " << out;
  for (const char* word : {"sqlite3", "sqlcipher"}) EXPECT_EQ(out.find(word), std::string::npos) << word;
}

}  // namespace
