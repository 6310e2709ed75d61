// Print jobs against a real scheduler: a private cupsd with a raw queue whose
// backend captures what it is sent.
#include "sheets/print_job.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sheets/readback.h"
#include "sheets/sheet_writer.h"
#include "support/private_cups.h"
#include "support/files.h"

namespace maillist::sheets {
namespace {

TEST(PrintJob, MediaIsTheTemplatesPaperByItsPwgName) {
  EXPECT_EQ(media_name(*find_builtin("avery-5160")), "na_letter_8.5x11in");
  EXPECT_EQ(media_name(*find_builtin("avery-l7163")), "iso_a4_210x297mm");
}

TEST(PrintJob, TheSchedulerGetsThePdfWithItsMediaAndNoScaling) {
  test::TempDir dir;
  test::PrivateCups cups(dir.path());
  // A machine where the scheduler can't run skips the test; once it runs, failing to add the queue
  // is a real failure.
  if (!cups.running()) GTEST_SKIP() << "no private CUPS scheduler: " << cups.failure();
  ASSERT_TRUE(cups.add_raw_queue("sheets")) << cups.failure();
  // libcups reads these once, at its first call.
  setenv("CUPS_SERVER", cups.socket().c_str(), 1);
  // Either variable can name a default destination, so values inherited from the shell are cleared
  // before the first print call.
  unsetenv("PRINTER");
  unsetenv("LPDEST");

  SheetOptions o;
  o.sheet = *find_builtin("avery-5163");  // 10 a sheet
  const std::string pdf = dir.file("labels.pdf");
  {
    SheetWriter w(o, pdf);
    const std::string r = test::make_record("Comp", "Name", "Street", "City");
    // At 10 labels a sheet, the eleventh record starts a second page, hence the "2" expected of
    // Pages below.
    for (int n = 0; n < 11; ++n) (void)w.add({reinterpret_cast<const std::uint8_t*>(r.data()), r.size()});
    ASSERT_TRUE(w.finish()) << w.error();
  }

  // A queue that doesn't exist must be reported as such, not replaced by another destination.
  const PrintResult unknown = print_pdf(pdf, "nosuch", media_name(o.sheet), "Labels");
  EXPECT_EQ(unknown.outcome, PrintOutcome::no_destination);
  EXPECT_EQ(unknown.message, "nosuch: The printer or class does not exist.");

  const PrintResult sent = print_pdf(pdf, "sheets", media_name(o.sheet), "Labels");
  ASSERT_EQ(sent.outcome, PrintOutcome::sent) << sent.message;
  EXPECT_EQ(sent.destination, "sheets");
  const auto doc = cups.wait_for_job(sent.job_id);
  ASSERT_TRUE(doc) << "job " << sent.job_id << " never reached the backend";
  // The raw queue passes the job on unfiltered, so the capture must equal the PDF byte for byte.
  EXPECT_EQ(test::read_file(*doc), test::read_file(pdf));
  EXPECT_EQ(test::pdf_info(*doc).at("Pages"), "2");
  // Both searches below want a blank on either side, so that part of a longer option can't match;
  // the blank added here lets the first option match too.
  const std::string options = " " + cups.job_options(sent.job_id);
  EXPECT_NE(options.find(" media=na_letter_8.5x11in "), std::string::npos) << options;
  EXPECT_NE(options.find(" print-scaling=none "), std::string::npos) << options;
}

}  // namespace
}  // namespace maillist::sheets
