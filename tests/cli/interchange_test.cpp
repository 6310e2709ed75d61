// The interchange subcommands run in process on a fresh directory: what
// export writes, what import does with the rows and the data file (all or
// nothing, every I/O call failed in turn), and what duplicates reports and
// removes.  The texts are the exact reports; the files are compared byte
// for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/context.h"
#include "core/record/record.h"
#include "core/store/parallel.h"
#include "support/files.h"

namespace maillist {
namespace {

using test::Files;
using test::make_record;

using CliRun = test::CliOutcome;

// Runs `maillist ARGS...` on the files of `f`, with `input` on standard input.
CliRun run(Files& f, std::vector<const char*> args, const std::string& input = "") {
  const AddCommand commands[] = {&add_export_command, &add_import_command, &add_duplicates_command};
  return test::run_commands(commands, f.io, std::move(args), input);
}

const std::string kThree = make_record("Acme, Inc.", "Ann Lee", " 1 Elm Rd", "Salem, OR 97301", "5550100") +
                           make_record("", "Bo \"Bob\" Ng", "9 Oak Ave", "Austin TX 73301", "") +
                           make_record("Caf\x82", "Zo\x89", "\x01\x7F", "London SW1A 1AA", "555");

TEST(Export, CsvTsvAndTheSplitLine) {
  Files f;
  f.put_file("MAILDAT", kThree);
  CliRun csv = run(f, {"export"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err, "");
  EXPECT_EQ(csv.out,
            "Company,Name,Street,City State Zip,Phone\r\n"
            "\"Acme, Inc.\",Ann Lee,\" 1 Elm Rd\",\"Salem, OR 97301\",5550100\r\n"
            ",\"Bo \"\"Bob\"\" Ng\",9 Oak Ave,Austin TX 73301,\r\n"
            "Caf\u00E9,Zo\u00EB,\u263A\u2302,London SW1A 1AA,555\r\n");
  CliRun tsv = run(f, {"export", "--format", "tsv", "--split-csz", "--bom", "--sort", "zip"});
  EXPECT_EQ(tsv.out,
            "\xEF\xBB\xBF" "Company\tName\tStreet\tCity\tState\tZip\tCountry\tPhone\r\n"
            "Caf\u00E9\tZo\u00EB\t\u263A\u2302\tLondon SW1A 1AA\t\t\t\t555\r\n"  // "1AA": digits first
            "\t\"Bo \"\"Bob\"\" Ng\"\t9 Oak Ave\tAustin\tTX\t73301\t\t\r\n"
            "Acme, Inc.\tAnn Lee\t\" 1 Elm Rd\"\tSalem\tOR\t97301\t\t5550100\r\n");
  EXPECT_EQ(tsv.err, "maillist export: 1 City-State-Zip line could not be taken apart and went whole into City\n");
  CliRun raw = run(f, {"export", "--encoding", "cp437", "--match", "Caf", "-o", "out.csv"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, "");
  EXPECT_EQ(f.file("out.csv"), "Company,Name,Street,City State Zip,Phone\r\nCaf\x82,Zo\x89,\x01\x7F,London SW1A 1AA,555\r\n");
}

TEST(Export, ShortLastRecordAndMistakes) {
  Files f;
  f.put_file("MAILDAT", make_record("A", "B") + "Tail");
  CliRun r = run(f, {"export", "--data", "MAILDAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning: MAILDAT is no whole number of 128-byte records"), std::string::npos) << r.err;
  // The short record's missing bytes read as 0xFF, which show as no-break spaces.
  EXPECT_NE(r.out.find("Tail\u00A0\u00A0"), std::string::npos);

  EXPECT_EQ(run(f, {"export", "--format", "xml"}).status, 2);
  CliRun vcard = run(f, {"export", "--format", "vcard", "--encoding", "cp437"});
  EXPECT_EQ(vcard.status, 2);
  EXPECT_EQ(vcard.err, "maillist export: --encoding cp437: a vCard is UTF-8; cp437 is for csv and tsv\n");
  // A failed write leaves the file as it was, byte for byte, and nothing
  // beside it; what is no plain file (here a link to a full device) is
  // written in place and never removed.
  f.put_file("out.csv", "the user's own\n");
  const std::size_t before = f.io.log().size();
  ASSERT_EQ(run(f, {"export", "-o", "out.csv"}).status, 0);
  const std::string exported = f.file("out.csv");
  f.put_file("out.csv", "the user's own\n");
  const auto& log = f.io.log();
  const auto write = std::find(log.begin() + static_cast<long>(before), log.end(), "write");
  ASSERT_NE(write, log.end());
  f.io.reset_count();
  f.io.fail_at(write - log.begin() - static_cast<long>(before) + 1, ENOSPC);
  CliRun full = run(f, {"export", "-o", "out.csv"});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(f.io.fault_hit());
  EXPECT_NE(full.err.find("maillist export: cannot write to out.csv: No space left on device\n"), std::string::npos);
  EXPECT_EQ(f.file("out.csv"), "the user's own\n");
  EXPECT_EQ(test::names_in(f.dir.path()), (std::set<std::string>{"MAILDAT", "out.csv"}));
  f.io.clear_faults();
  ASSERT_EQ(run(f, {"export", "-o", "out.csv"}).status, 0);
  EXPECT_EQ(f.file("out.csv"), exported);
  f.io.clear_faults();
  ASSERT_EQ(symlink("/dev/full", f.path("full").c_str()), 0);
  CliRun device = run(f, {"export", "-o", "full"});
  EXPECT_EQ(device.status, 1);
  EXPECT_NE(device.err.find("maillist export: cannot write to full: No space left on device\n"), std::string::npos);
  EXPECT_TRUE(f.exists("full"));
  struct stat st {};
  EXPECT_EQ(stat("/dev/full", &st), 0);

  CliRun missing = run(f, {"export", "--data", "NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "maillist export: there is no data file NONE\n");
}

// A long list's blocks are written while the next is made: a write that
// fails, the second or the last, stops the export all the same, with the
// same report, and the file stays as it was.
TEST(Export, ALongListsFailedWriteStopsIt) {
  const std::size_t count = kParallelFromBytes / kRecordSize + 3;
  if (worker_count(count * kRecordSize) < 2) GTEST_SKIP() << "one CPU: the blocks are written one after another";
  Files f;
  std::string list;
  for (std::size_t i = 0; i < count; ++i)
    list += make_record("", "Ann Lee " + std::to_string(i % 5000), "1 Elm Rd", "Salem, OR 97301");
  f.put_file("MAILDAT", list);
  for (const char* format : {"ldif", "vcard"}) {
    const std::string whole = run(f, {"export", "--format", format}).out;
    const std::size_t before = f.io.log().size();
    ASSERT_EQ(run(f, {"export", "--format", format, "-o", "out"}).status, 0);
    EXPECT_TRUE(f.file("out") == whole);
    const long writes = std::count(f.io.log().begin() + static_cast<long>(before), f.io.log().end(), "write");
    ASSERT_GT(writes, 2);
    for (long at : {2L, writes}) {
      SCOPED_TRACE(std::string(format) + ", write " + std::to_string(at) + " of " + std::to_string(writes));
      f.put_file("out", "the user's own\n");
      f.io.reset_count();
      f.io.inject({at, test::FaultyIo::Kind::error, ENOSPC, false, test::FaultyIo::Counted::writes});
      CliRun full = run(f, {"export", "--format", format, "-o", "out"});
      f.io.clear_faults();
      EXPECT_EQ(full.status, 1);
      EXPECT_TRUE(f.io.fault_hit());
      EXPECT_EQ(full.err, "maillist export: cannot write to out: No space left on device\n");
      EXPECT_EQ(f.file("out"), "the user's own\n");
      EXPECT_EQ(test::names_in(f.dir.path()), (std::set<std::string>{"MAILDAT", "out"}));
    }
  }
}

TEST(Import, ReportAndStatus) {
  Files f;
  f.put_file("MAILDAT", kThree);
  f.put_file("in.csv",
             "Name,Street,Phone\n"
             "Ann Lee,,\n"                  // 2: new (the record has more fields)
             "Cy Park,5 Ash,(555) 123-4567\n"  // 3
             "cy  park,5 ash,5551234567\n"  // 4: a duplicate of row 3
             "Di Roe,\"" + std::string(35, 'x') + "\",\n");  // 5: too long
  CliRun bad = run(f, {"import", "in.csv"});
  EXPECT_EQ(bad.status, 65);
  EXPECT_EQ(bad.err,
            "maillist import: in.csv, line 5: Street is 35 characters long, the limit is 34\n"
            "maillist import: 0 records imported (2 accepted), 1 skipped as a duplicate, 1 rejected\n"
            "maillist import: nothing was written: a row was rejected (--skip-bad imports the good rows)\n");
  EXPECT_EQ(f.file("MAILDAT"), kThree);

  CliRun dry = run(f, {"import", "in.csv", "--skip-bad", "--dry-run"});
  EXPECT_EQ(dry.status, 65);
  EXPECT_NE(dry.err.find("dry run: MAILDAT was not changed"), std::string::npos);
  EXPECT_EQ(f.file("MAILDAT"), kThree);

  CliRun good = run(f, {"import", "in.csv", "--skip-bad"});
  EXPECT_EQ(good.status, 65);
  EXPECT_EQ(f.file("MAILDAT"), kThree + make_record("", "Ann Lee") + make_record("", "Cy Park", "5 Ash", "", "5551234567"));

  // Again: every good row is now a duplicate, which is no error.
  CliRun again = run(f, {"import", "-"}, "Name,Street,Phone\nAnn Lee,,\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "maillist import: 0 records imported, 1 skipped as a duplicate, 0 rejected\n");
  CliRun allowed = run(f, {"import", "-", "--allow-duplicates"}, "Name\nAnn Lee\n");
  EXPECT_EQ(allowed.err, "maillist import: 1 record imported, 0 skipped as duplicates, 0 rejected\n");
}

// The list is looked at a block at a time: a row equal to a record in a
// later block is still a duplicate, and a short last record is filled out
// with blanks before the new records, as an append fills it.
TEST(Import, DuplicatesInAnyBlockAndAShortLastRecord) {
  std::string list;
  for (int i = 0; i < 5000; ++i) list += make_record("Co", "Name " + std::to_string(i), "1 Elm Rd", "Salem", "");
  const std::string short_last = make_record("Short Co", "Sam Short").substr(0, 60);
  Files f;
  f.put_file("MAILDAT", list + short_last);
  f.put_file("in.csv", "Company,Name,Street,City State Zip\nCO,name 4999,1 elm rd,salem\nNew Co,Ann,,\nNew Co,Ann,,\n");
  CliRun r = run(f, {"import", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "maillist import: 1 record imported, 2 skipped as duplicates, 0 rejected\n");
  EXPECT_EQ(f.file("MAILDAT"), list + short_last + std::string(68, ' ') + make_record("New Co", "Ann"));
}

TEST(Import, InputsRefusedLeaveTheDataFileAlone) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    std::string input;
    int status;
    std::string first_line;
  };
  const Case cases[] = {
      {"empty", {"import", "-"}, "", 65, "maillist import: standard input: the file is empty\n"},
      {"binary", {"import", "-"}, std::string("GIF89a\0\0", 8), 65,
       "maillist import: standard input: this is a binary file, not text (a zero byte at byte offset 6)\n"},
      {"unterminated quote", {"import", "-", "--delimiter", ";"}, "Name;Street\n\"Ann;1 Elm\n", 65,
       "maillist import: standard input: line 2: a quoted field that begins here is never closed\n"},
      {"invalid UTF-8", {"import", "-"}, "Name\nJos\xE9\n", 65,
       "maillist import: standard input: line 2: invalid UTF-8 at byte offset 8 (is the file in another "
       "encoding? try --encoding cp1252)\n"},
      {"no column known", {"import", "-"}, "Email\nx@y.example\n", 65,
       "maillist import: standard input: no column is one of the names accepted.\n"},
      {"no such file", {"import", "nothere.csv"}, "", 1,
       "maillist import: cannot open nothere.csv: No such file or directory\n"},
      {"a bad option", {"import", "-", "--encoding", "ebcdic"}, "", 2,
       "maillist: --encoding: ebcdic not in {auto,utf-8,cp1252,latin1,cp437}\n"},
      {"a bad map", {"import", "-", "--map", "Email=x"}, "", 2,
       "maillist: --map: \"Email=x\" is no FIELD=HEADER (FIELD: Company, Name, Street, City State Zip, Phone; "
       "or City, State, Zip, Country to build the line from)\n"},
      {"no file named", {"import"}, "", 2, "maillist: FILE is required\n"},
  };
  for (const auto& c : cases) {
    Files f;
    f.put_file("MAILDAT", kThree);
    CliRun r = run(f, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line) << c.what;
    EXPECT_EQ(f.file("MAILDAT"), kThree) << c.what;
    EXPECT_FALSE(f.exists("temp")) << c.what;
  }
  // Into a directory without a data file, a refused input makes none.
  Files empty;
  EXPECT_EQ(run(empty, {"import", "-"}, "Name\n\"Ann\n").status, 65);
  EXPECT_FALSE(empty.exists("MAILDAT"));
}

// A file of more than one window (8 MiB) comes in large pieces, a pipe in
// small ones; what the file leaves in MAILDAT, and what it reports, is what
// the same rows through a pipe give: duplicates of the file's records and
// of rows far earlier skipped, a rejected row giving the copy up unless
// --skip-bad, a refused input leaving MAILDAT as it was.
TEST(Import, ALargeFileGivesWhatThePipeGives) {
  std::string csv = "Company,Name,Street,City State Zip,Phone,Note\n";
  for (int k = 0; csv.size() < std::size_t{9} << 20; ++k) {
    if (k % 50000 == 7) csv += "Acme Inc.,ANN LEE,1 elm rd,\"Salem, OR 97301\",5550100,\n";  // the file's first record
    else if (k % 40000 == 39999) csv += ",Row 3,,,3,\n";  // row 3 again
    else
      csv += "Firm " + std::to_string(k % 97) + ",Row " + std::to_string(k) + "," + std::to_string(k) +
             " Main St,\"Town " + std::to_string(k % 13) + ", ST 12345\"," + std::to_string(k % 10007) +
             (k % 7 == 0 ? ",\"a note\nover two lines\"\n" : ",\n");
  }
  const std::string start = make_record("Acme, Inc.", "Ann Lee", "1 Elm Rd", "Salem, OR 97301", "5550100");
  struct Case {
    const char* what;
    std::string tail;  // added to the file
    std::vector<const char*> options;
  };
  const Case cases[] = {
      {"plain", "", {}},
      {"duplicates allowed", "", {"--allow-duplicates"}},
      {"a row rejected", "x," + std::string(30, 'y') + ",,,,\n", {}},
      {"a row rejected, the good ones kept", "x," + std::string(30, 'y') + ",,,,\n", {"--skip-bad"}},
      {"an unterminated quote at the end", "x,\"y\n", {}},
  };
  for (const Case& c : cases) {
    Files piped, read;
    for (Files* f : {&piped, &read}) {
      f->put_file("MAILDAT", start);
      f->put_file("big.csv", csv + c.tail);
    }
    std::vector<const char*> from_pipe = {"import", "-"}, from_file = {"import", "big.csv"};
    for (const char* o : c.options) from_pipe.push_back(o), from_file.push_back(o);
    const CliRun p = run(piped, from_pipe, csv + c.tail);
    const CliRun r = run(read, from_file);
    EXPECT_EQ(r.status, p.status) << c.what;
    std::string report = r.err;
    for (std::size_t at; (at = report.find("big.csv")) != std::string::npos;) report.replace(at, 7, "standard input");
    EXPECT_EQ(report, p.err) << c.what;
    EXPECT_TRUE(read.file("MAILDAT") == piped.file("MAILDAT")) << c.what;
    EXPECT_FALSE(read.exists("temp")) << c.what;
  }
  // The first case's counts, to know that the pipe is no poorer oracle.
  Files f;
  f.put_file("MAILDAT", start);
  f.put_file("big.csv", csv);
  const CliRun r = run(f, {"import", "big.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("skipped as duplicates, 0 rejected"), std::string::npos) << r.err;
  EXPECT_GT(f.file("MAILDAT").size(), std::size_t{100000} * 128);
}

TEST(Import, VcardsAndTheMapFromStandardInput) {
  Files f;
  CliRun r = run(f, {"import", "-"},
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nORG:Acme\r\nTEL:555-0100\r\nEND:VCARD\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.file("MAILDAT"), make_record("Acme", "Ann Lee", "", "", "555-0100"));
  r = run(f, {"import", "-", "--map", "Company=Firm", "--map", "name=Who"}, "Firm,Who,Company\nBo Co,Bo,x\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.file("MAILDAT"), make_record("Acme", "Ann Lee", "", "", "555-0100") + make_record("Bo Co", "Bo"));
}

// Cards and entries of a file large enough to be written while it is read
// give what the same rows as CSV give, from a file or a pipe.
TEST(Import, ALargeVcardOrLdifFileGivesWhatItsCsvGives) {
  std::string csv = "Company,Name,Street,City State Zip,Phone\n", vcf, ldif;
  for (int k = 0; vcf.size() < std::size_t{9} << 20; ++k) {
    // Every 30,000th row repeats an earlier one; rows 7 and 70,007 repeat the file's record.
    const int n = k % 30000 == 29999 ? k - 29990 : k;
    std::string company = k % 70000 == 7 ? "Acme, Inc." : "Firm " + std::to_string(n % 97);
    std::string name = k % 70000 == 7 ? "Ann Lee" : "Row " + std::to_string(n);
    std::string street = k % 70000 == 7 ? "1 Elm Rd" : std::to_string(n) + " Main St";
    std::string city = k % 70000 == 7 ? "Salem" : "Town " + std::to_string(n % 13);
    std::string state = k % 70000 == 7 ? "OR" : "ST", zip = k % 70000 == 7 ? "97301" : "12345";
    std::string phone = k % 70000 == 7 ? "5550100" : std::to_string(n % 10007);
    csv += "\"" + company + "\"," + name + "," + street + ",\"" + city + ", " + state + " " + zip + "\"," + phone + "\n";
    vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nN:;;;;\r\nORG:" + company +
           "\r\nADR;TYPE=WORK:;;" + street + ";" + city + ";" + state + ";" + zip + ";\r\nTEL:" + phone +
           "\r\nEND:VCARD\r\n";
    ldif += "dn: cn=" + name + "\ncn: " + name + "\no: " + company + "\nstreet: " + street + "\nl: " + city +
            "\nst: " + state + "\npostalCode: " + zip + "\ntelephoneNumber: " + phone + "\n\n";
  }
  const std::string start = make_record("Acme, Inc.", "Ann Lee", "1 Elm Rd", "Salem, OR 97301", "5550100");
  Files as_csv;
  as_csv.put_file("MAILDAT", start);
  as_csv.put_file("big.csv", csv);
  const CliRun c = run(as_csv, {"import", "big.csv"});
  ASSERT_EQ(c.status, 0) << c.err;
  for (const std::string* text : {&vcf, &ldif}) {
    const std::string file = text == &vcf ? "big.vcf" : "big.ldif";
    // A name too long in the last card or entry: nothing is written, or all but it.
    const std::string bad = text == &vcf ? "BEGIN:VCARD\r\nFN:" + std::string(30, 'y') + "\r\nEND:VCARD\r\n"
                                         : "dn: cn=y\ncn: " + std::string(30, 'y') + "\n";
    struct Case {
      bool bad;
      const char* option;
      int status;
      bool written;
    };
    for (const Case& k : {Case{false, nullptr, 0, true}, Case{true, nullptr, 65, false}, Case{true, "--skip-bad", 65, true}}) {
      for (bool pipe : {false, true}) {
        Files f;
        f.put_file("MAILDAT", start);
        const std::string input = *text + (k.bad ? bad : "");
        f.put_file(file, input);
        std::vector<const char*> args = {"import", pipe ? "-" : file.c_str()};
        if (k.option) args.push_back(k.option);
        const CliRun r = run(f, args, pipe ? input : "");
        const std::string what = file + (k.bad ? " bad" : "") + (k.option ? " --skip-bad" : "") + (pipe ? " pipe" : "");
        EXPECT_EQ(r.status, k.status) << what << r.err;
        EXPECT_TRUE(f.file("MAILDAT") == (k.written ? as_csv.file("MAILDAT") : start)) << what;
        if (!k.bad) {
          EXPECT_EQ(r.err, c.err) << what;
        }
      }
    }
  }
}

TEST(Import, LdifAndTheCardsOfACompanyAlone) {
  Files f;
  const std::string ldif =
      "dn: cn=Ann Lee,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: Ann Lee\nsn: Lee\no: Acme\n"
      "street: 1 Elm St\nl: Salem\nst: OR\npostalCode: 97301\ntelephoneNumber: 555-0100\n\n"
      "dn:: Y249Qm8=\ngivenName: Bo\nsn: Hart\nstreet: 2 Oak\n  Ave\n";
  CliRun r = run(f, {"import", "-"}, ldif);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string two = make_record("Acme", "Ann Lee", "1 Elm St", "Salem, OR 97301", "555-0100") +
                          make_record("", "Bo Hart", "2 Oak Ave");
  EXPECT_EQ(f.file("MAILDAT"), two);
  // --format ldif on a file that does not look like one: no entry.
  r = run(f, {"import", "-", "--format", "ldif"}, "Name\nAnn\n");
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, "maillist import: standard input: the file holds no LDIF entry\n"
                   "maillist import: nothing was imported; MAILDAT is as it was\n");
  EXPECT_EQ(f.file("MAILDAT"), two);

  // A company alone goes out as vCard and LDIF and comes back without a name.
  Files firm;
  const std::string record = make_record("Acme Corp", "", "1 Elm St", "Salem, OR 97301", "555");
  firm.put_file("MAILDAT", record);
  for (const char* format : {"vcard", "ldif"}) {
    CliRun out = run(firm, {"export", "--format", format});
    ASSERT_EQ(out.status, 0) << out.err;
    Files back;
    CliRun in = run(back, {"import", "-"}, out.out);
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(back.file("MAILDAT"), record) << format;
  }
}

TEST(Import, TheReportTellsOfAnExtendedAddressLeftOut) {
  Files f;
  CliRun r = run(f, {"import", "-"},
                 "BEGIN:VCARD\r\nFN:Bo\r\nADR:;Building 7, Floor 3;1234 Long Avenue North;Salem;OR;97301;\r\n"
                 "END:VCARD\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "maillist import: standard input, line 1: Street: \"Building 7, Floor 3\" (the extended address) does "
            "not fit beside \"1234 Long Avenue North\" and was left out\n"
            "maillist import: 1 record imported, 0 skipped as duplicates, 0 rejected\n");
  EXPECT_EQ(f.file("MAILDAT"), make_record("", "Bo", "1234 Long Avenue North", "Salem, OR 97301"));
}

TEST(Duplicates, GroupsRemovalAndDryRun) {
  Files f;
  const std::string records = make_record("", "John Smith", "12 Main Street", "Boston, MA 02108") +
                              make_record("", "Ann Lee", "1 Elm Rd") +
                              make_record("", "JOHN SMITH", "12 Main St.", "") +
                              make_record("", "Ann Lee", "1 ELM RD") +
                              make_record("", "John  Smith", "12 Main Street", "Boston, MA 02108");
  f.put_file("MAILDAT", records);
  CliRun text = run(f, {"duplicates"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "1 3 5: John Smith\n2 4: Ann Lee\n");
  CliRun csv = run(f, {"duplicates", "--format", "csv"});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1), "Group,Record,Company,Name,Street,City State Zip,Phone\r\n");
  EXPECT_NE(csv.out.find("2,4,,Ann Lee,1 ELM RD,,\r\n"), std::string::npos) << csv.out;

  CliRun dry = run(f, {"duplicates", "--remove", "--dry-run"});
  EXPECT_EQ(dry.out, "4: Ann Lee\n5: John  Smith\n");
  EXPECT_EQ(dry.err, "maillist duplicates: 2 records would be dropped; dry run: MAILDAT was not changed\n");
  EXPECT_EQ(f.file("MAILDAT"), records);
  CliRun removed = run(f, {"duplicates", "--remove"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err, "maillist duplicates: dropped 2 records that repeated an earlier one\n");
  EXPECT_EQ(f.file("MAILDAT"), records.substr(0, 3 * 128));
  EXPECT_EQ(run(f, {"duplicates", "--dry-run"}).status, 2);
  Files none;
  EXPECT_EQ(run(none, {"duplicates"}).status, 1);
}

// Another maillist writing the list: the import waits for it as long as
// --wait says, saying so after a second, and then gives up without writing.
TEST(ImportLock, WaitsForAnotherWriterThenGivesUp) {
  Files f;
  f.put_file("MAILDAT", kThree);
  const int holder = ::open(f.path("MAILDAT").c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  CliRun at_once = run(f, {"import", "-", "--wait", "0"}, "Name\nAnn\n");
  EXPECT_EQ(at_once.status, 1);
  EXPECT_EQ(at_once.err,
            "maillist import: another maillist still has MAILDAT in hand; nothing was written (--wait gives it longer)\n"
            "maillist import: nothing was imported\n");
  CliRun waited = run(f, {"duplicates", "--remove", "--wait", "1.2"});
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.err.rfind("Waiting for another maillist to finish with MAILDAT...\n", 0), 0u) << waited.err;
  EXPECT_EQ(f.file("MAILDAT"), kThree);
  ::close(holder);
  EXPECT_EQ(run(f, {"import", "-", "--wait", "0"}, "Name\nAnn\n").status, 0);
}

// --wait takes a number of seconds, 0 or more: anything else is a usage
// error that says so in a line, and a wait too long to count in
// milliseconds is simply a long one.
TEST(ImportLock, WaitIsANumberOfSecondsZeroOrMore) {
  for (const char* command : {"import", "duplicates"}) {
    for (const char* bad : {"-1", "abc", "nan", "inf", ""}) {
      SCOPED_TRACE(std::string(command) + " --wait '" + bad + "'");
      Files f;
      f.put_file("MAILDAT", kThree);
      std::vector<const char*> args{command, "--wait", bad};
      if (std::string(command) == "import") args.push_back("-");
      CliRun r = run(f, args, "Name\nAnn\n");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                "maillist: --wait: " + std::string(bad) + " is not a number of seconds, 0 or more");
      EXPECT_EQ(f.file("MAILDAT"), kThree);
    }
  }
  Files f;
  f.put_file("MAILDAT", kThree);
  CliRun long_wait = run(f, {"import", "-", "--wait", "1e300"}, "Name\nAnn\n");
  EXPECT_EQ(long_wait.status, 0) << long_wait.err;
  EXPECT_EQ(f.file("MAILDAT").size(), 4 * 128u);
}

// Every I/O call of an import failed in turn, as ENOSPC, EIO and a short
// write, once and from then on: MAILDAT is always the old file or the whole
// new one, success is reported only for the new one with the error of the
// call that failed, and no copy is left behind unless the fault also failed
// its removal.
TEST(ImportFaults, EveryCallFailedInTurn) {
  struct Fault {
    const char* name;
    int error;
    test::FaultyIo::Kind kind;
    bool persistent;
  };
  const Fault faults[] = {
      {"ENOSPC", ENOSPC, test::FaultyIo::Kind::error, false},
      {"ENOSPC persistent", ENOSPC, test::FaultyIo::Kind::error, true},
      {"EIO", EIO, test::FaultyIo::Kind::error, false},
      {"EIO persistent", EIO, test::FaultyIo::Kind::error, true},
      {"short write", ENOSPC, test::FaultyIo::Kind::short_write, false},
      {"short write persistent", ENOSPC, test::FaultyIo::Kind::short_write, true},
  };
  const std::string input = "Name,Street\nCy Park,5 Ash\nAnn Lee,1 Elm Rd\nDi Roe,7 Oak\n";
  for (bool had_file : {true, false}) {
    const std::string old = had_file ? kThree : "";
    std::string fresh;
    {
      Files clean;
      if (had_file) clean.put_file("MAILDAT", old);
      clean.put_file("in.csv", input);
      ASSERT_EQ(run(clean, {"import", "in.csv"}).status, 0);
      fresh = clean.file("MAILDAT");
    }
    std::set<std::string> failed_calls;
    for (const Fault& fault : faults) {
      for (long n = 1;; ++n) {
        Files f;
        if (had_file) f.put_file("MAILDAT", old);
        f.put_file("in.csv", input);
        f.io.fail_at(n, fault.error, fault.kind, fault.persistent);
        CliRun r = run(f, {"import", "in.csv"});
        if (!f.io.fault_hit()) {
          EXPECT_EQ(r.status, 0);
          break;
        }
        failed_calls.insert(f.io.log()[static_cast<std::size_t>(n - 1)]);
        std::string where = std::string(fault.name) + " at call " + std::to_string(n) + " (" +
                            f.io.log()[static_cast<std::size_t>(n - 1)] + ")" + (had_file ? "" : ", no MAILDAT before");
        const std::string now = f.file("MAILDAT");
        // Without a data file before, none is left or an empty one (the
        // lock makes it before the fault; it is removed again only while the
        // lock is held): no records either way.
        const bool as_before = now == old;
        EXPECT_TRUE(now == fresh || as_before) << where;
        if (r.status == 0) {
          EXPECT_EQ(now, fresh) << where;
        } else {
          EXPECT_EQ(r.status, 1) << where << ": " << r.err;
          EXPECT_NE(r.err, "") << where;
          // The report gives the error of the call that failed.
          EXPECT_NE(r.err.find(std::strerror(fault.error)), std::string::npos) << where << ": " << r.err;
        }
        if (!fault.persistent) {
          std::set<std::string> left = test::names_in(f.dir.path());
          left.erase("MAILDAT");
          EXPECT_EQ(left, std::set<std::string>{"in.csv"}) << where;
        }
      }
    }
    // The loop went all the way through the write: the copy's sync and its rename failed too.
    const bool renamed = std::any_of(failed_calls.begin(), failed_calls.end(), [](const std::string& call) {
      return call.rfind("rename MAILDAT.maillist-new-", 0) == 0 && call.size() > 8 &&
             call.compare(call.size() - 8, 8, " MAILDAT") == 0;
    });
    EXPECT_TRUE(failed_calls.count("flock") && failed_calls.count("fsync") && renamed) << failed_calls.size();
  }
}

}  // namespace
}  // namespace maillist
