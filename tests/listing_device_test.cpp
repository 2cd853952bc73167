// The listing on a device: which typed names select a device, and the bytes each device gets.
#include <gtest/gtest.h>

#include "conversion/messages.hpp"
#include "conversion/run_sequence.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using namespace conversion;
using platform::SerialSettings;

// The path of the database each test puts into the in-memory files. It counts as one entry in
// tool.files.files, so the file-count checks at the end of the tests include it.
const std::string DB = "A:\\LIST.ARC";

// Two records; the first holds CR, LF and 1Ah inside its subject.
std::string deviceDatabase() {
  // The last literal is split because a hex escape takes as many hex digits as follow: "\x1Ad"
  // would be read as one oversized escape, not 1Ah and then the letter d.
  return record("HELLO.LZH", "  1234", "93-01-02", "USER01", "a\rb\nc\x1A" "d") +
         record("README.DOC", " 56789", "93-01-03", "", "");
}

// HEAD and the line constants must stay above LISTING and PLAIN_LISTING. Globals of one source
// file are initialized in the order of their definitions, and those two are built from these.
const std::string& HEAD = LISTING_HEAD;
// The fields have fixed widths of 12, 6, 8 and 6 characters with " : " behind each, so the subject
// starts after 44 characters.
const std::string LINE_1 = "HELLO.LZH    :   1234 : 93-01-02 : USER01 : a\rb\nc\x1A" "d";
// With an empty subject the blank behind the last colon is trimmed away too, which leaves 43
// characters.
const std::string LINE_2 = "README.DOC   :  56789 : 93-01-03 :        :";

// The listing as a disk file holds it.
const std::string LISTING = HEAD + LINE_1 + "\r\n" + LINE_2 + "\r\n\r\n";

// Two records of plain text, for the runs that look at the screen or standard output, where a
// CR in a record would move the progress line.
std::string plainDatabase() {
  return record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
         record("README.DOC", " 56789", "93-01-03", "", "");
}
const std::string PLAIN_LINE_1 = "HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive";
const std::string PLAIN_LINE_2 = "README.DOC   :  56789 : 93-01-03 :        :";
// Blanks fill the progress line to 78 columns: 44 + 14 for the subject + 20 here, and 43 + 35 for
// the second record. DeviceScreen relies on this width.
const std::string PLAIN_PROGRESS_1 = PLAIN_LINE_1 + std::string(20, ' ');
const std::string PLAIN_PROGRESS_2 = PLAIN_LINE_2 + std::string(35, ' ');
const std::string PLAIN_LISTING = HEAD + PLAIN_LINE_1 + "\r\n" + PLAIN_LINE_2 + "\r\n\r\n";

// The search goes on behind the inserted text, so replacing CR with CR LF does not find the same
// CR again. An empty `from` must not be passed: it matches at each position and the loop would not
// end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Takes out just the 1Ah bytes and keeps what follows them: the first subject's "c", 1Ah, "d"
// becomes "cd".
std::string withoutEndOfFile(std::string text) { return replaceAll(std::move(text), "\x1A", ""); }

// The route a typed name is expected to take. It picks both the bytes expected and the extra
// checks made on the device.
enum class Goes { BAD_NAME, PRINTER_TEXT, PRINTER_BINARY, SERIAL, PATH_DEVICE, SCREEN, FILE };

struct SelectionCase {
  std::string typed;
  Goes goes;
  std::string where;  // the device (canonical name) or file that gets the listing
  // Compared for SERIAL cases only; the other cases leave it at its default.
  SerialSettings serial{};
};

// Every platform device is there and takes every byte.
void attachDevices(Tool& tool) {
  // Indexing the map inserts a default entry, which is enough to attach a device. A test takes one
  // away again with erase.
  for (const char* name : {"PRN", "LPT2", "LPT3", "COM1", "COM2"}) tool.files.devices[name];
}

// Runs the whole program once for each typed name, then checks the message on the screen, the
// bytes on every device, the serial settings, the raw and binary modes, the open handles and the
// number of files.
TEST(DeviceSelection, SendsTheListingWhereTheNameSays) {
  // Case and blanks around a setting do not matter, and settings left off at the end take their
  // defaults: "com2:19200,e,7" gives 19200, E, 7 and 1 stop bit. An empty speed with more behind
  // it, as in "COM1:,N", is refused although "COM1:" alone is accepted.
  const std::vector<SelectionCase> cases = {
      {"LPT1:", Goes::PRINTER_TEXT, "PRN"},
      {"lpt1:", Goes::PRINTER_TEXT, "PRN"},
      {"LPT2:  ", Goes::PRINTER_TEXT, "LPT2"},
      {"LPT3:", Goes::PRINTER_TEXT, "LPT3"},
      {"LPT1:BIN", Goes::PRINTER_BINARY, "PRN"},
      {"LPT1: bin ", Goes::PRINTER_BINARY, "PRN"},
      {"LPT1:X", Goes::BAD_NAME, ""},
      {"LPT1:BINX", Goes::BAD_NAME, ""},
      {"LPT1:B IN", Goes::BAD_NAME, ""},
      {"LPT4:", Goes::BAD_NAME, ""},
      {"ABCD:", Goes::BAD_NAME, ""},
      {"LPT1", Goes::PATH_DEVICE, "PRN"},
      {"SCRN:junk", Goes::SCREEN, ""},
      {"KYBD:", Goes::BAD_NAME, ""},
      {"PIPE:", Goes::BAD_NAME, ""},
      {"COM1:", Goes::SERIAL, "COM1", {9600, 'N', 8, 1}},
      {"COM1:9600,N,8,1", Goes::SERIAL, "COM1", {9600, 'N', 8, 1}},
      {"com2:19200,e,7", Goes::SERIAL, "COM2", {19200, 'E', 7, 1}},
      {"COM1: 1200 , o , 5 , 2 ", Goes::SERIAL, "COM1", {1200, 'O', 5, 2}},
      {"COM1:115200", Goes::SERIAL, "COM1", {115200, 'N', 8, 1}},
      {"COM1:9601", Goes::BAD_NAME, ""},
      {"COM1:9600,X", Goes::BAD_NAME, ""},
      {"COM1:9600,N,9", Goes::BAD_NAME, ""},
      {"COM1:9600,N,8,3", Goes::BAD_NAME, ""},
      {"COM1:9600,N,8,1,1", Goes::BAD_NAME, ""},
      {"COM1:,N", Goes::BAD_NAME, ""},
      {"NUL.TXT", Goes::PATH_DEVICE, "NUL"},
      {"NUL", Goes::PATH_DEVICE, "NUL"},
      {"PRN", Goes::PATH_DEVICE, "PRN"},
      {"SUB\\PRN", Goes::PATH_DEVICE, "PRN"},
      {"sub\\prn.lst", Goes::PATH_DEVICE, "PRN"},
      {"NOSUCH\\PRN", Goes::BAD_NAME, ""},
      {"AUX", Goes::PATH_DEVICE, "COM1"},
      {"COM2.OUT", Goes::PATH_DEVICE, "COM2"},
      {"PRNX", Goes::FILE, "A:\\PRNX"},
      {"LPT1X:", Goes::BAD_NAME, ""},
  };
  for (const auto& c : cases) {
    Tool tool;
    tool.files.put(DB, deviceDatabase());
    // Lets "SUB\\PRN" name a device in a directory that exists, while "NOSUCH\\PRN" is refused.
    // The directory is an entry in the file map as well.
    tool.files.files["A:\\SUB"].directory = true;
    attachDevices(tool);
    tool.host.type(c.typed + "\r");
    tool.run();
    const bool bad = c.goes == Goes::BAD_NAME;
    if (bad) {
      EXPECT_EQ(tool.row(7), std::string(MSG_BAD_NAME)) << c.typed;
    } else {
      bool written = false;
      // The row of the closing message depends on the route, since the SCREEN case puts the
      // listing itself on the screen first, so a range of rows is searched.
      for (int r = 7; r <= 25; ++r) written = written || tool.row(r) == upperCaseName(c.typed) + std::string(MSG_WRITTEN);
      EXPECT_TRUE(written) << c.typed;
    }
    std::string expected;
    switch (c.goes) {
      // CR LF pairs are first folded to CR so that they do not end up with a second LF. A lone CR
      // gains an LF and a lone LF stays as it is: "a\rb\nc" becomes "a\r\nb\nc".
      case Goes::PRINTER_TEXT: expected = replaceAll(replaceAll(LISTING, "\r\n", "\r"), "\r", "\r\n"); break;
      case Goes::PRINTER_BINARY: expected = LISTING; break;
      // Only whole CR LF pairs shrink to CR. The lone CR, the lone LF and the 1Ah inside the
      // subject go to the port unchanged.
      case Goes::SERIAL: expected = replaceAll(LISTING, "\r\n", "\r"); break;
      case Goes::PATH_DEVICE: expected = withoutEndOfFile(LISTING); break;
      case Goes::FILE: EXPECT_EQ(tool.files.bytesOf(c.where), LISTING) << c.typed; break;
      case Goes::BAD_NAME:
      // `expected` stays empty on these routes, so the loop below requires that no device got a
      // byte.
      case Goes::SCREEN: break;
    }
    // Goes over all devices, not just the chosen one, so output that strays to another device
    // fails the case.
    for (const auto& [name, device] : tool.files.devices) {
      EXPECT_EQ(device.bytes, name == c.where ? expected : "") << c.typed << " on " << name;
      EXPECT_FALSE(device.serial) << c.typed << ": the port has its settings back";
    }
    if (c.goes == Goes::SERIAL) {
      // An ASSERT, because the next line indexes the first element. When it fails it leaves the
      // whole test, and the remaining names are not tried.
      ASSERT_EQ(tool.files.devices[c.where].settingsGiven.size(), 1u) << c.typed;
      EXPECT_EQ(tool.files.devices[c.where].settingsGiven[0], c.serial) << c.typed;
    }
    if (c.goes == Goes::PRINTER_TEXT || c.goes == Goes::PRINTER_BINARY || c.goes == Goes::PATH_DEVICE) {
      EXPECT_NE(tool.files.devices[c.where].information & platform::DEVICE_RAW, 0) << c.typed << ": switched to raw mode";
      // A device behind a path name is in raw mode like a printer, but only the BIN setting turns
      // on `binary`.
      EXPECT_EQ(tool.files.devices[c.where].binary, c.goes == Goes::PRINTER_BINARY) << c.typed << ": the bytes as they are";
    }
    EXPECT_EQ(tool.files.openCount(), 0u) << c.typed;
    // No name writes a file but the one that names a file.
    EXPECT_EQ(tool.files.files.size(), c.goes == Goes::FILE ? 3u : 2u) << c.typed;
  }
}

// A file A:\NUL.TXT already exists, yet the listing must go to the NUL device and leave the file's
// old content alone.
TEST(DeviceSelection, ADeviceNameIsTheDeviceWhateverFileHasTheName) {
  Tool tool;
  tool.files.put(DB, deviceDatabase());
  tool.files.put("A:\\NUL.TXT", "old");
  attachDevices(tool);
  tool.host.type("nul.txt\r");
  ASSERT_EQ(tool.run(), 0);
  EXPECT_EQ(tool.files.bytesOf("A:\\NUL.TXT"), "old");
  EXPECT_EQ(tool.files.devices["NUL"].bytes, withoutEndOfFile(LISTING));
  EXPECT_EQ(tool.files.files.size(), 2u);
}

TEST(DeviceSelection, TellsDeviceNamesByTheirFifthByte) {
  EXPECT_EQ(selectDevice("LPT1").device, nullptr);
  EXPECT_EQ(selectDevice("LPT1:").device, &LISTING_DEVICE_NAMES[0]);
  EXPECT_EQ(selectDevice("cons:x").device->device, ListingDevice::CONSOLE);
  EXPECT_EQ(selectDevice("cons:x").settings, "x");
  EXPECT_EQ(selectDevice("A:LPT1:").device, nullptr);
  EXPECT_EQ(selectDevice("LPT9:").device, nullptr);
}

// Calls openListing directly, because on the screen the refused names of the first test all show
// the same message and the failure codes could not be told apart.
TEST(DeviceSelection, FailsEachRefusedNameWithItsOwnCode) {
  const std::vector<std::pair<std::string, FailureCode>> cases = {
      {"KYBD:", BAD_FILE_MODE},    // the keyboard can only be read
      {"PIPE:", FEATURE_REMOVED},
      {"LPT1:X", BAD_FILE_NAME},
      {"COM1:9601", BAD_FILE_NAME},
      {"LPT4:", BAD_FILE_NAME},   // no device: the colon breaks the path rules
      {"LPT2:", DEVICE_TIMEOUT},  // a printer that is not there is not ready
  };
  for (const auto& [name, code] : cases) {
    Tool tool;
    // The handler is set here by hand since this test does not go through run().
    tool.files.setCriticalErrorHandler(&tool.frame);
    try {
      tool.listing.openListing(name);
      // Reached only when openListing returns without throwing, which is an error for these names.
      ADD_FAILURE() << name << " opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, code) << name;
    }
    // A refused open must not leave a handle behind.
    EXPECT_EQ(tool.files.openCount(), 0u) << name;
  }
}

TEST(DevicePrinter, BreaksALineThatReachesTheLastColumn) {
  Tool tool;
  // A subject without blanks, and CR LF pairs for the printer to keep as they are.
  const std::string subject = "\r\n" + std::string(32, 'S');
  tool.files.put(DB, record("F", "1", "93-01-02", "C", subject));
  attachDevices(tool);
  tool.host.type("LPT1:\r");
  ASSERT_EQ(tool.run(), 0);
  // The 44 characters of the fixed part end at the subject's own CR LF, and the 32 S start a new
  // line. Neither line comes near 80 columns, so no break is added and the pairs come out as they
  // went in.
  const std::string line = "F            : 1      : 93-01-02 : C      : \r\n" + std::string(32, 'S') + "\r\n";
  EXPECT_EQ(tool.files.devices["PRN"].bytes, HEAD + line + "\r\n");
}

TEST(DevicePrinter, BreaksAtEightyColumnsWhenNoLineEndComes) {
  Tool tool;
  // Two records whose lines run together: a subject ending in a lone LF gives no new line.
  tool.files.put(DB, record("F", "1", "93-01-02", "C", std::string(33, 'S') + "\n"));
  attachDevices(tool);
  ListingFile& listing = tool.listing;
  tool.files.devices["PRN"];
  tool.screen.setUpScreen();
  listing.openListing("LPT1:");
  // The lone LF does not set the column back: 79 x and then y fill 80 columns, so a CR LF comes
  // between y and z.
  listing.writeListingText(std::string(79, 'x') + "\n" + "yz");
  listing.closeListing();
  EXPECT_EQ(tool.files.devices["PRN"].bytes, std::string(79, 'x') + "\n" + "y\r\nz\r\n");
}

// The moment of the fault decides the message. Up to the last byte of the head it counts as a bad
// name, shown on row 7; from the first record on it is a failed write, shown on row 8.
TEST(DeviceFailures, GoToTheRouteArmedAtThatMoment) {
  struct Case {
    std::string name;
    std::string typed;
    std::function<void(Tool&)> prepare;
    std::string_view message;
    int row;
  };
  const std::vector<Case> cases = {
      {"printer not ready at the open", "LPT2:", [](Tool& t) { t.files.devices.erase("LPT2"); }, MSG_BAD_NAME, 7},
      {"port not present", "COM2:", [](Tool& t) { t.files.devices.erase("COM2"); }, MSG_BAD_NAME, 7},
      {"printer faulting on the first byte of the head", "LPT1:",
       [](Tool& t) {
         t.files.devices["PRN"].accepts = 0;
         t.files.devices["PRN"].writeFault = DosError::WRITE_FAULT;
       },
       MSG_BAD_NAME, 7},
      {"printer out of paper in the last byte of the head", "LPT1:",
       [](Tool& t) {
         // `accepts` is the number of bytes the device takes before it faults. One less than the
         // head makes its last byte fail; exactly the head's size, as in the next case, lets the
         // head through and stops the first record.
         t.files.devices["PRN"].accepts = HEAD.size() - 1;
         t.files.devices["PRN"].writeFault = DosError::OUT_OF_PAPER;
       },
       MSG_BAD_NAME, 7},
      {"printer faulting in the first record", "LPT1:",
       [](Tool& t) {
         t.files.devices["PRN"].accepts = HEAD.size();
         t.files.devices["PRN"].writeFault = DosError::WRITE_FAULT;
       },
       MSG_WRITE_FAILED, 8},
      {"a device behind a path name not ready in the tail", "PRN",
       [](Tool& t) {
         // Everything but the final byte of the listing is taken, so the fault comes as late as it
         // can.
         t.files.devices["PRN"].accepts = PLAIN_LISTING.size() - 1;
         t.files.devices["PRN"].writeFault = DosError::DRIVE_NOT_READY;
       },
       MSG_WRITE_FAILED, 8},
  };
  for (const auto& c : cases) {
    Tool tool;
    tool.files.put(DB, plainDatabase());
    attachDevices(tool);
    // Has to follow attachDevices, as it removes or limits devices attached there.
    c.prepare(tool);
    tool.host.type(c.typed + "\r");
    tool.run();
    EXPECT_EQ(tool.row(c.row), std::string(c.message)) << c.name;
    EXPECT_EQ(tool.files.openCount(), 0u) << c.name;
  }
}

TEST(DeviceScreen, ShowsTheListingUnderTheProgressLine) {
  Tool tool;
  tool.files.put(DB, plainDatabase());
  tool.host.type("scrn:\r");
  ASSERT_EQ(tool.run(), 0);
  const std::string& progress1 = PLAIN_PROGRESS_1;
  const std::string& progress2 = PLAIN_PROGRESS_2;
  const std::string& line1 = PLAIN_LINE_1;
  const std::string& line2 = PLAIN_LINE_2;
  // A progress line fills 78 of the 80 columns, so the first two characters of the record line end
  // that row and the rest wraps to the next one.
  const std::vector<std::string> rows = {
      "",                                                           // 6: after the prompt
      "",                                                           // 7: the head's empty line
      "1993-01-02 , 03:04:05 \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g",
      "",
      "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]",
      progress1 + line1.substr(0, 2),                               // 11: the record line follows at once
      line1.substr(2),
      progress2 + line2.substr(0, 2),
      line2.substr(2),
      "",                                                           // 15: the tail
      "",
      "",
      "SCRN:" + std::string(MSG_WRITTEN),
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string want = rows[i];
    while (!want.empty() && want.back() == ' ') want.pop_back();
    // Entry 0 stands for row 6, so the closing message, entry 12, is expected on row 18.
    EXPECT_EQ(tool.row(static_cast<int>(i) + 6), want) << "row " << i + 6;
  }
  // Only the database is there: no file came into being under the typed name.
  EXPECT_EQ(tool.files.files.size(), 1u);
}

// With standard output redirected, the console's bytes go there in order with every other text:
// each record's listing line right behind its progress line.
TEST(DeviceConsole, DeliversTheListingOnRedirectedStandardOutput) {
  // The console is reached both by its device name and by a path name with an extension, and the
  // output must be the same for both.
  for (const std::string typed : {"cons:", "con.txt"}) {
    Tool tool;
    tool.files.put(DB, plainDatabase());
    tool.files.stdoutRedirected = true;
    // With the output redirected, the typed name comes from standard input here instead of the
    // host's keyboard.
    tool.files.stdinBytes = typed + "\r";
    ASSERT_EQ(tool.run(), 0);
    const std::string& out = tool.files.stdoutBytes;
    const std::string before = std::string(PROMPT_OUTPUT_NAME) + typed + "\r\n\r\n";
    // The screen counts the progress lines' columns only, so it ends their row before its two
    // empty lines.
    const std::string after = "\r\n\r\n\r\n" + upperCaseName(typed) + std::string(MSG_WRITTEN) + "\r\n\r\n";
    const auto at = out.find(before);
    ASSERT_NE(at, std::string::npos) << out;
    // Compares everything from the prompt's end to the end of the output, so extra text behind the
    // closing message fails too.
    EXPECT_EQ(out.substr(at + before.size()), HEAD + PLAIN_PROGRESS_1 + PLAIN_LINE_1 + "\r\n" + PLAIN_PROGRESS_2 +
                                                   PLAIN_LINE_2 + "\r\n" + "\r\n" + after)
        << typed;
    EXPECT_EQ(tool.files.files.size(), 1u) << typed;
    // Each text of the listing goes there in a write of its own, as do the screen's texts: far
    // fewer writes than the listing has bytes.
    EXPECT_LT(tool.files.stdoutWrites, (HEAD.size() + PLAIN_LINE_1.size() + PLAIN_LINE_2.size()) / 4) << typed;
  }
}

}  // namespace
}  // namespace kavrin::testing
