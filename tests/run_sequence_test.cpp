// Whole runs of the tool in-process: the listing byte for byte, and every ending of a run.
#include <gtest/gtest.h>

#include "conversion/messages.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using namespace conversion;

const std::string DB = "A:\\LIST.ARC";

std::string exampleDatabase() {
  return record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
         record("README.DOC", " 56789", "93-01-03", "", "");
}

TEST(WholeRun, WritesTheExampleListingByteForByte) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 0);
  const std::string expected =
      "\r\n"
      "1993-01-02 , 03:04:05 \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g\r\n"
      "\r\n"
      "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n"
      "HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive\r\n"
      "README.DOC   :  56789 : 93-01-03 :        :\r\n"
      "\r\n";
  ASSERT_TRUE(tool.files.exists("A:\\OUT.TXT"));
  EXPECT_EQ(tool.files.bytesOf("A:\\OUT.TXT"), expected);
  EXPECT_EQ(expected.size(), 204u);
  EXPECT_EQ(tool.files.bytesOf(DB), exampleDatabase());
  EXPECT_EQ(tool.files.openCount(), 0u);
}

}  // namespace
}  // namespace kavrin::testing
