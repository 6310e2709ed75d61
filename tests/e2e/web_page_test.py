#!/usr/bin/python3
"""The page of `maillist serve` in real headless Chromium, driven by
Selenium: search, edit and save, a stale save, a new record and its delete,
and a hostile name shown as text.  Every change is checked in MAILDAT's
bytes, read here, not through the server.

    /usr/bin/python3 web_page_test.py path/to/maillist

Exits 77 (skipped) with the reason when Chromium or its driver is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "maillist"
WIDTHS = (25, 25, 35, 33, 10)


def record(*texts):
    texts = list(texts) + [""] * (5 - len(texts))
    return b"".join(t.encode("cp437").ljust(w, b" ") for t, w in zip(texts, WIDTHS))


def sample_list():
    records = [record("Acme Tools", "Ann Lee", "1 Main St", "Springfield, IL 62701", "555-1234"),
               record("Bolt Inc", "<svg onload=alert(1)>", "2 Elm St", "<b>Boston</b>, MA 02101"),
               record("Caf\u00e9 Ole", "Cy Dunn", "3 Oak Rd", "Austin, TX 73301")]
    # Enough for several pages: the page never shows them all at once.
    records += [record("Acme Branch %d" % i, "Person %03d" % i) for i in range(120)]
    return b"".join(records)


def find_tools():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        return None, None, "Chromium or chromedriver is not installed (Debian: chromium chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return None, None, "python3-selenium is not installed"
    return chromium, driver, None


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.chromium, cls.chromedriver, _ = find_tools()
        cls.tmp = tempfile.mkdtemp(prefix="maillist-page-")
        cls.data = os.path.join(cls.tmp, "MAILDAT")
        with open(cls.data, "wb") as f:
            f.write(sample_list())
        cls.server = subprocess.Popen([BINARY, "serve", "--port", "0"], cwd=cls.tmp, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        cls.url = cls.server.stdout.readline().decode().strip()
        assert cls.url.startswith("http://127.0.0.1:"), cls.url
        options = webdriver.ChromeOptions()
        options.binary_location = cls.chromium
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1200,900", "--user-data-dir=" + os.path.join(cls.tmp, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(cls.chromedriver), options=options)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait(timeout=30)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        with open(self.data, "wb") as f:
            f.write(sample_list())
        self.driver.get(self.url)
        self.wait_for(lambda d: d.find_elements("css selector", "#records tbody tr"))

    # -- helpers -----------------------------------------------------------

    def wait_for(self, condition, timeout=15):
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.support.ui import WebDriverWait
        # The list is drawn anew at each answer: an element read meanwhile is gone.
        return WebDriverWait(self.driver, timeout, ignored_exceptions=[StaleElementReferenceException]).until(condition)

    def list_bytes(self):
        with open(self.data, "rb") as f:
            return f.read()

    def search(self, key):
        from selenium.webdriver.common.keys import Keys
        box = self.driver.find_element("css selector", 'input[type="search"]')
        box.clear()
        box.send_keys(key + Keys.ENTER)
        self.wait_for(lambda d: (lambda rows: rows and all(key in r.text for r in rows))(
            d.find_elements("css selector", "#records tbody tr")))

    def rows(self):
        return self.driver.find_elements("css selector", "#records tbody tr")

    def field(self, label):
        """The input that the label whose text is exactly `label` is for."""
        for element in self.driver.find_elements("tag name", "label"):
            if element.text == label:
                return self.driver.find_element("id", element.get_attribute("for"))
        self.fail("no label " + label)

    def button(self, text):
        for element in self.driver.find_elements("tag name", "button"):
            if element.text == text and element.is_displayed():
                return element
        self.fail("no button " + text)

    def open_row(self, text):
        row = next(r for r in self.rows() if text in r.text)
        row.click()
        self.wait_for(lambda d: self.field("Name").is_displayed())

    def message(self):
        return self.driver.find_element("id", "record-message").text

    # -- the tests ---------------------------------------------------------

    def test_search_lists_the_matching_records_a_page_at_a_time(self):
        self.assertLessEqual(len(self.rows()), 100)
        self.search("Acme")
        rows = self.rows()
        self.assertTrue(0 < len(rows) <= 100)
        self.assertIn("Ann Lee", rows[0].text)
        self.assertIn("121", self.driver.find_element("id", "list-summary").text)
        self.search("Cy Dunn")
        self.assertEqual(len(self.rows()), 1)
        self.assertIn("Caf\u00e9 Ole", self.rows()[0].text)

    def test_edit_and_save_writes_the_record_and_the_form_keeps_to_the_limits(self):
        self.search("Ann Lee")
        self.open_row("Ann Lee")
        for label, limit in (("Company", 24), ("Name", 24), ("Street", 34), ("City, State, Zip", 32), ("Phone", 10)):
            self.assertEqual(self.field(label).get_attribute("maxlength"), str(limit))
        name = self.field("Name")
        name.clear()
        name.send_keys("Ann Caf\u00e9 " + "x" * 30)
        self.assertEqual(len(name.get_attribute("value")), 24)
        self.button("Save").click()
        self.wait_for(lambda d: self.message() == "Saved.")
        expected = record("Acme Tools", ("Ann Caf\u00e9 " + "x" * 30)[:24], "1 Main St", "Springfield, IL 62701",
                          "555-1234")
        self.assertEqual(self.list_bytes(), expected + sample_list()[128:])

    def test_a_stale_save_shows_the_record_as_it_is_now_and_writes_nothing(self):
        self.search("Cy Dunn")
        self.open_row("Cy Dunn")
        self.field("Phone").send_keys("999")
        # Another program changes the record meanwhile.
        theirs = record("Caf\u00e9 Ole", "Cy Dunn-Smith", "3 Oak Rd", "Austin, TX 73301")
        with open(self.data, "r+b") as f:
            f.seek(256)
            f.write(theirs)
        self.button("Save").click()
        self.wait_for(lambda d: "changed" in self.message())
        self.assertEqual(self.field("Name").get_attribute("value"), "Cy Dunn-Smith")
        self.assertEqual(self.field("Phone").get_attribute("value"), "")
        self.assertEqual(self.list_bytes()[256:384], theirs)
        # Saved again from the record as it now is, it goes through.
        self.field("Phone").send_keys("999")
        self.button("Save").click()
        self.wait_for(lambda d: self.message() == "Saved.")
        self.assertEqual(self.list_bytes()[256:384],
                         record("Caf\u00e9 Ole", "Cy Dunn-Smith", "3 Oak Rd", "Austin, TX 73301", "999"))

    def test_a_new_record_is_appended_and_delete_asks_first(self):
        before = self.list_bytes()
        self.button("New record").click()
        self.wait_for(lambda d: self.field("Name").is_displayed())
        self.field("Name").send_keys("Dee New")
        self.field("City, State, Zip").send_keys("Troy, NY 12180")
        self.button("Save").click()
        self.wait_for(lambda d: self.message() == "Saved.")
        self.assertEqual(self.list_bytes(), before + record("", "Dee New", "", "Troy, NY 12180"))
        # Dismissed, the question deletes nothing; accepted, the record goes.
        self.button("Delete").click()
        self.wait_for(lambda d: d.switch_to.alert).dismiss()
        self.assertEqual(self.list_bytes(), before + record("", "Dee New", "", "Troy, NY 12180"))
        self.button("Delete").click()
        self.wait_for(lambda d: d.switch_to.alert).accept()
        self.wait_for(lambda d: "deleted" in d.find_element("id", "notice").text)
        self.assertEqual(self.list_bytes(), before)

    def test_import_shows_the_preview_then_imports(self):
        path = os.path.join(self.tmp, "phone.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("Name,Company,Phone\n<img src=x onerror=1>,Zoo Inc,555\nAmy Beck,Caf\u00e9,556\n")
        before = self.list_bytes()
        self.button("Import").click()
        self.driver.find_element("css selector", 'input[type="file"]').send_keys(path)
        self.wait_for(lambda d: "would be added" in d.find_element("id", "import-message").text)
        preview = self.driver.find_element("id", "import-records").text
        self.assertIn("<img src=x onerror=1>", preview)
        self.assertIn("Caf\u00e9", preview)
        self.assertEqual(self.driver.find_elements("css selector", "#import-records img"), [])
        self.assertIn("would be", self.driver.find_element("id", "import-report").text)
        self.assertEqual(self.list_bytes(), before)
        self.driver.find_element("css selector", "#import-view button#import-now").click()
        self.wait_for(lambda d: d.find_element("id", "import-message").text == "Imported.")
        self.assertEqual(self.list_bytes(),
                         before + record("Zoo Inc", "<img src=x onerror=1>", "", "", "555")
                         + record("Caf\u00e9", "Amy Beck", "", "", "556"))

    def test_labels_show_a_preview_of_the_first_page_at_once(self):
        self.button("Labels").click()
        preview = self.wait_for(lambda d: d.find_element("css selector", "#labels-view img"))
        self.assertIn("/api/labels", preview.get_attribute("src"))
        self.wait_for(lambda d: d.execute_script(
            "const i = document.querySelector('#labels-view img'); return i.complete && i.naturalWidth > 0;"))
        # Another product from the library, found by name.
        box = self.driver.find_element("id", "template-word")
        box.send_keys("5160")
        self.button("Find").click()
        choice = self.wait_for(lambda d: next((b for b in d.find_elements("css selector", "#template-list button")
                                               if b.text.startswith("Avery 5160 ")), None))
        choice.click()
        self.wait_for(lambda d: "Avery+5160" in preview.get_attribute("src") or "Avery%205160" in preview.get_attribute("src"))
        self.wait_for(lambda d: d.execute_script(
            "const i = document.querySelector('#labels-view img'); return i.complete && i.naturalWidth > 0;"))
        self.assertIn("Avery", self.driver.find_element("id", "labels-pdf").get_attribute("href"))

    def test_a_hostile_name_is_shown_as_text_and_runs_nothing(self):
        from selenium.common.exceptions import NoAlertPresentException
        self.search("<svg")
        row = self.rows()[0]
        self.assertIn("<svg onload=alert(1)>", row.text)
        self.assertIn("<b>Boston</b>", row.text)
        self.assertEqual(self.driver.find_elements("css selector", "#records svg, #records b"), [])
        self.open_row("<svg")
        self.assertEqual(self.field("Name").get_attribute("value"), "<svg onload=alert(1)>")
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text
        self.assertEqual(self.driver.find_elements("tag name", "svg"), [])


if __name__ == "__main__":
    _, _, reason = find_tools()
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIP)
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
