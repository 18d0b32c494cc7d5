"""Drives the console's page in headless chromium, from the tester's host.

browser_check.py URL TOKEN WORKDIR SHOTS AXE_JS [docs]

With "docs" it only walks the views for the documentation's pictures (a
lab without test strings) and checks nothing of the markup test.
"""
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

URL, TOKEN, WORK, SHOTS, AXE = sys.argv[1:6]
DOCS = len(sys.argv) > 6 and sys.argv[6] == "docs"
os.makedirs(SHOTS, exist_ok=True)
options = webdriver.ChromeOptions()
for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--lang=en-GB", "--window-size=1366,768", "--user-data-dir=" + tempfile.mkdtemp()]:
    options.add_argument(flag)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
# The window's inner size is what a 1366x768 screen shows.
driver.set_window_size(1366, 768)
inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
driver.set_window_size(1366 + 1366 - inner[0], 768 + 768 - inner[1])
# The page redraws rows as servers report; an element read while that
# happens is simply read again.
wait = WebDriverWait(driver, 90, ignored_exceptions=[StaleElementReferenceException])
texts = "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())"
axe_source = open(AXE, encoding="utf-8").read()


def shot(name):
    # The whole view, however long, as one picture.
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1366 + 1366 - inner[0], max(768, height) + 768 - inner[1])
    driver.save_screenshot(os.path.join(SHOTS, name + ".png"))
    driver.set_window_size(1366 + 1366 - inner[0], 768 + 768 - inner[1])


def text(selector):
    return driver.execute_script(texts, selector)


def view(name):
    """Opens a view by its address and checks what every view must."""
    driver.get(URL + "/#/" + name)
    wait.until(lambda d: d.execute_script(
        "const h = document.querySelector('main h1'); return h && h.textContent"))


def check_view(name):
    # At 1366x768 nothing needs a sideways scroll.
    wide = driver.execute_script(
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
    assert wide <= 0, "%s: %d px wider than the window" % (name, wide)
    if DOCS:
        return
    driver.execute_script(axe_source)
    found = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
        "v => [v.impact, v.id, v.nodes.map(n => n.target.join(' ')).slice(0, 3).join(' | ')])));")
    bad = [v for v in found if v[0] in ("serious", "critical")]
    assert not bad, "%s: axe-core finds %s" % (name, bad)
    print("%s: no horizontal scroll; axe-core: %d minor findings" % (name, len(found)))


def keys(element, *sequence):
    element.send_keys(*sequence)


try:
    driver.set_script_timeout(30)
    if not DOCS:
        # Without the token a person gets a page that says how to get in.
        driver.get(URL + "/")
        heading = driver.find_element(By.TAG_NAME, "h1").text
        assert heading == "This console needs its token", heading
        check_view("token")
        shot("0-token")
        # Entering it there opens the console (Enter submits).
        keys(driver.find_element(By.ID, "token"), TOKEN, Keys.ENTER)
    else:
        driver.get(URL + "/?token=" + TOKEN)
    wait.until(lambda d: len(text("#servers tr.server .serial")) == 3)
    # Asked once, remembered.
    if driver.find_elements(By.ID, "user"):
        keys(driver.find_element(By.ID, "user"), "Ana Berg", Keys.ENTER)
    wait.until(lambda d: "Ana Berg" in d.find_element(By.CSS_SELECTOR, "header .who").text)
    assert sorted(text("#servers .serial")) == ["100001", "100002", "100003"], text("#servers .serial")
    hosts = text("#servers .host .name")
    assert all(h and ":" not in h for h in hosts), hosts
    if not DOCS:
        # The identity with markup shows as that text, and nothing of it ran.
        models = text("#servers .model")
        assert "<img src=x id=injected><script>window.injected=1</script>" in models, models
        assert not driver.find_elements(By.ID, "injected")
        assert driver.execute_script("return window.injected === undefined")
        # "Add server" says why it refuses, and Enter submits.
        keys(driver.find_element(By.ID, "add-address"), "not a host!", Keys.ENTER)
        wait.until(lambda d: "is not a server address" in " ".join(text(".view-head .notice")))
        # Sort headers are buttons: reachable and usable by keyboard.
        keys(driver.find_element(By.XPATH, "//th/button[starts-with(., 'Serial')]"), Keys.ENTER)
        wait.until(lambda d: d.execute_script(
            "return document.querySelector('th[aria-sort=ascending]').textContent").startswith("Serial"))
        assert text("#servers .serial") == ["100001", "100002", "100003"], text("#servers .serial")
    check_view("fleet")
    shot("1-fleet")

    # Upload a signed package: its description, data file and signature.
    view("packages")
    if not DOCS:
        assert "No packages yet" in driver.find_element(By.TAG_NAME, "main").text
        check_view("packages-empty")
        # A single file whose name does not tell what it is: the page says
        # so before the upload and refuses it until a type is chosen; each
        # type says what it will do on the instrument computer.
        effect = lambda: driver.find_element(By.ID, "upload-effect").text
        driver.find_element(By.ID, "file").send_keys(WORK + "/pkg/settings.txt")
        wait.until(lambda d: "settings.txt does not tell what the file is" in effect())
        check_view("packages-untold-type")
        driver.find_element(By.ID, "upload-button").click()
        wait.until(lambda d: any("choose its type" in t for t in text("#upload .notice")))
        for word, said in [("data", "only stored"), ("exe", "runs as a program"),
                           ("msi", "installed by Windows Installer")]:
            driver.find_element(By.CSS_SELECTOR, "#type option[value=%s]" % word).click()
            wait.until(lambda d: effect() == "On the instrument computer, settings.txt %s." % said)
        driver.find_element(By.CSS_SELECTOR, "#type option[value='']").click()
        driver.find_element(By.ID, "file").send_keys(WORK + "/pkg/setup.sh")
        wait.until(lambda d: effect() == "On the instrument computer, setup.sh runs as a program "
                   "(its name says exe).")
        assert "No packages yet" in driver.find_element(By.TAG_NAME, "main").text
    for attempt in (1, 2):
        driver.find_element(By.CSS_SELECTOR, "#kind option[value=description]").click()
        driver.find_element(By.ID, "file").send_keys(WORK + "/pkg/setup.sh.mki")
        driver.find_element(By.ID, "data").send_keys(WORK + "/pkg/setup.sh")
        driver.find_element(By.ID, "signature").send_keys(WORK + "/pkg/setup.sh.sig")
        driver.find_element(By.ID, "upload-button").click()
        wanted = "uploaded" if attempt == 1 else "is already here"
        wait.until(lambda d: any(wanted in t for t in text("#upload .notice")))
        # The same bytes again are the same package: still one row.
        assert len(text("#package-list tr.package")) == 1, text("#package-list tr.package")
    row = text("#package-list tr.package")[0]
    assert "setup.sh" in row and "signed" in row and "exe" in row, row
    check_view("packages")
    shot("2-packages")

    # Keyboard only: choose the package, the device, every reachable
    # server, and install; then read the result.
    view("fleet")
    wait.until(lambda d: len(text("#servers tr.server .serial")) == 3)
    picker = driver.find_element(By.ID, "install-package")
    assert picker.get_attribute("value") == "", "a package was preselected"
    options_text = text("#install-package option")
    assert any(o.startswith("setup.sh") and "exe" in o for o in options_text), options_text
    assert not any(" p" in o and any(c.isdigit() for c in o.split()[-1]) and len(o.split()[-1]) == 17
                   for o in options_text), options_text
    keys(picker, Keys.DOWN)
    wait.until(lambda d: d.find_element(By.ID, "install-package").get_attribute("value") != "")
    keys(driver.find_element(By.ID, "select-all"), Keys.SPACE)
    wait.until(lambda d: d.execute_script(
        "return document.querySelectorAll('#servers tbody input:checked').length") == 3)
    if not DOCS:
        # A device none of them has: refused before anything starts, naming them.
        keys(driver.find_element(By.ID, "device"), "9999.0000.01")
        keys(driver.find_element(By.ID, "install-button"), Keys.ENTER)
        wait.until(lambda d: "not on any selected server" in " ".join(text(".install .notice")))
        refusal = " ".join(text(".install .notice"))
        assert all("198.51.100.%d:13217" % n in refusal for n in (1, 2, 3)), refusal
        assert not driver.find_elements(By.ID, "install-dialog"), "asked to confirm a refused job"
        keys(driver.find_element(By.ID, "device"), Keys.CONTROL, "a")
        keys(driver.find_element(By.ID, "device"), Keys.BACKSPACE)
        assert driver.find_element(By.ID, "device").get_attribute("value") == ""
    keys(driver.find_element(By.ID, "device"), "1234.5678.02")
    # The confirmation names the package, the device and the number of
    # servers; Escape cancels, and nothing starts.
    keys(driver.find_element(By.ID, "install-button"), Keys.ENTER)
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "dialog#install-dialog[open]"))
    question = driver.find_element(By.ID, "install-dialog").text
    assert "setup.sh" in question and "1234.5678.02" in question and "3 servers" in question, question
    assert driver.execute_script("return document.activeElement.id") == "confirm-install"
    if not DOCS:
        check_view("install-dialog")
        shot("3-confirm")
        webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        wait.until(lambda d: not d.find_elements(By.ID, "install-dialog"))
        wait.until(lambda d: d.execute_script("return document.activeElement.id") == "install-button")
        assert "#/fleet" in driver.current_url, driver.current_url
        keys(driver.find_element(By.ID, "install-button"), Keys.ENTER)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "dialog#install-dialog[open]"))
    # Every label with a figure says what its bar shows: the figure is the
    # bar's; a running program's label has none.
    driver.execute_script("""
      window.labels = [];
      new MutationObserver(() => {
        for (const c of document.querySelectorAll('.job td.progress'))
          window.labels.push([c.querySelector('.phase').textContent,
                              c.querySelector('.meter').getAttribute('aria-valuenow')]);
      }).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});""")
    # One keystroke confirms.
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    wait.until(lambda d: len(text(".job tr.target")) == 3)
    # The job's view has the focus, as a new page would.
    wait.until(lambda d: d.execute_script("return document.activeElement.id") == "view-title")
    time.sleep(0.3)
    shot("3-installing")
    wait.until(lambda d: not d.find_element(By.ID, "cancel-waiting").is_enabled() and
               d.find_element(By.ID, "retry-failed").is_enabled())
    summary = driver.find_element(By.CSS_SELECTOR, ".job-summary").text
    assert "2 succeeded" in summary and "1 failed" in summary, summary
    states = dict(zip(text(".job tr.target .serial"), text(".job tr.target .state")))
    assert states == {"100001": "succeeded", "100002": "succeeded", "100003": "failed"}, states
    assert all(text(".job tr.target .host")), text(".job tr.target .host")
    bars = driver.execute_script(
        "return [...document.querySelectorAll('.job tr.target')].map(r => ["
        "r.querySelector('.serial').textContent, r.querySelector('.meter').getAttribute('aria-valuenow'),"
        "r.querySelector('.fill').className])")
    for serial, value, cls in bars:
        if serial == "100003":
            assert "bad" in cls, bars
        else:
            assert value == "100" and "ok" in cls, bars
    failed_text = driver.find_element(By.CSS_SELECTOR, 'tr.target.row-bad .server-text').text
    assert failed_text, "no server text"
    assert text("main h1") == ["setup.sh on 1234.5678.02"], text("main h1")
    labels = driver.execute_script("return window.labels")
    for label, value in labels:
        if label and "%" in label:
            assert label.split()[-2] == value, (label, value)
        if label == "running":
            assert value is None, (label, value)
        assert "SUCC" not in (label or "") and "Binary" not in (label or ""), label
    # Clock times and the time taken, not "now" beside a duration.
    times = text(".job tr.target .time") + text(".job-facts")
    assert all("(" in t and " s)" in t and "now" not in t for t in times), times
    check_view("job")
    shot("4-job")
    first_job = driver.current_url

    # Retry the failed target: a new job of just that one.
    keys(driver.find_element(By.ID, "retry-failed"), Keys.ENTER)
    wait.until(lambda d: d.current_url != first_job and len(text(".job tr.target")) == 1)
    assert text(".job tr.target .serial") == ["100003"], text(".job tr.target .serial")
    wait.until(lambda d: "1 failed" in d.find_element(By.CSS_SELECTOR, ".job-summary").text)
    assert driver.find_element(By.ID, "retry-of").get_attribute("href") == first_job
    # The back button returns to the first job, which now links its retry
    # and tells each target's last result.
    driver.back()
    wait.until(lambda d: d.current_url == first_job and len(text(".job tr.target")) == 3)
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".job-final .retry-link"))
    final = driver.find_element(By.CSS_SELECTOR, ".final-summary").text
    assert "2 succeeded" in final and "1 failed" in final, final
    assert text(".job tr.target .later") == ["then failed in a retry"], text(".job tr.target .later")
    shot("4b-retried")

    # The selection went with the job.
    view("fleet")
    wait.until(lambda d: len(text("#servers tr.server .serial")) == 3)
    assert driver.execute_script(
        "return document.querySelectorAll('#servers tbody input:checked').length") == 0

    view("jobs")
    wait.until(lambda d: len(text("#job-list tbody tr")) == 2)
    rows = text("#job-list tbody tr")
    assert "(retry)" in rows[0] and "1 failed" in rows[0], rows
    assert "2 succeeded" in rows[1] and "1 failed" in rows[1], rows
    check_view("jobs")
    shot("5-jobs")

    view("history")
    wait.until(lambda d: len(text("#history-list tbody tr")) == 2)
    assert "Ana Berg" in text("#history-list tbody tr")[0]
    # The target that failed twice counts once.
    totals = driver.find_element(By.ID, "history-totals").text
    assert totals == "2 succeeded, 1 failed", totals
    driver.find_element(By.CSS_SELECTOR, "#history-result option[value=succeeded]").click()
    wait.until(lambda d: len(text("#history-list tbody tr")) == 1)
    driver.find_element(By.CSS_SELECTOR, "#history-result option[value='']").click()
    wait.until(lambda d: len(text("#history-list tbody tr")) == 2)
    check_view("history")
    shot("6-history")

    if not DOCS:
        # A selected server that does not answer is named in the
        # confirmation, tried, and shown as unreachable: never skipped.
        view("fleet")
        keys(driver.find_element(By.ID, "add-address"), "198.51.100.50", Keys.ENTER)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "tr.server[data-id^='198.51.100.50'] input"))
        for server in ("198.51.100.50", "198.51.100.1:"):
            keys(driver.find_element(By.CSS_SELECTOR, "tr.server[data-id^='%s'] input" % server), Keys.SPACE)
        wait.until(lambda d: d.execute_script(
            "return document.querySelectorAll('#servers tbody input:checked').length") == 2)
        keys(driver.find_element(By.ID, "install-button"), Keys.ENTER)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "dialog#install-dialog[open]"))
        question = driver.find_element(By.ID, "install-dialog").text
        assert "2 servers" in question and "unreachable now: 198.51.100.50" in question, question
        webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait.until(lambda d: len(text(".job tr.target")) == 2 and
                   not d.find_element(By.ID, "cancel-waiting").is_enabled() and
                   d.find_element(By.ID, "retry-failed").is_enabled())
        states = dict(zip(text(".job tr.target .address"), text(".job tr.target .state")))
        assert states == {"198.51.100.50:13217": "unreachable", "198.51.100.1:13217": "succeeded"}, states
        shot("7-unreachable")

        # A program reports no figure while it runs: "running", a bar that
        # moves without one; the console can stop following it.
        view("packages")
        driver.find_element(By.CSS_SELECTOR, "#kind option[value=description]").click()
        driver.find_element(By.ID, "file").send_keys(WORK + "/pkg/slow.sh.mki")
        driver.find_element(By.ID, "data").send_keys(WORK + "/pkg/slow.sh")
        driver.find_element(By.ID, "upload-button").click()
        wait.until(lambda d: any("uploaded" in t for t in text("#upload .notice")))
        view("fleet")
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#install-package option"))
        slow = [o for o in driver.find_elements(By.CSS_SELECTOR, "#install-package option")
                if o.text.startswith("slow.sh")]
        slow[0].click()
        keys(driver.find_element(By.CSS_SELECTOR, "tr.server[data-id^='198.51.100.1:'] input"), Keys.SPACE)
        keys(driver.find_element(By.ID, "install-button"), Keys.ENTER)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "dialog#install-dialog[open]"))
        assert "slow.sh" in driver.find_element(By.ID, "install-dialog").text
        webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait.until(lambda d: text(".job tr.target .phase") == ["running"])
        meter = driver.find_element(By.CSS_SELECTOR, ".job tr.target .meter")
        assert meter.get_attribute("aria-valuenow") is None and "moving" in meter.get_attribute("class")
        check_view("job-running")
        shot("8-running")
        stop = driver.find_element(By.CSS_SELECTOR, ".job tr.target .stop-following")
        assert "the installer keeps running" in stop.text, stop.text
        keys(stop, Keys.ENTER)
        let_go = time.time()
        wait.until(lambda d: text(".job tr.target .state") == ["not followed"])
        print("no longer followed after %.1f s" % (time.time() - let_go))
        said = text(".job tr.target .server-text")[0]
        assert "goes on" in said, said
    print("browser check ok; the failed target says:", failed_text)
except Exception:
    shot("failed")
    print("the page at", driver.current_url, "shows:\n", driver.find_element(By.TAG_NAME, "body").text)
    raise
finally:
    driver.quit()
