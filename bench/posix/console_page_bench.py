"""The console's fleet view in headless chromium with many servers listed
(printed, not judged; goal <= 1 s from the page's request until the first
page of rows is there and laid out, and for a sort of all of them).

  /usr/bin/python3 bench/posix/console_page_bench.py BUILD_DIR [SERVERS]

Starts BUILD_DIR/bench/console_bench --serve SERVERS on 127.0.0.1 and loads
its page three times.
"""
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

build = sys.argv[1]
servers = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
console = subprocess.Popen([build + "/bench/console_bench", "--serve", str(servers)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
port = console.stdout.readline().split()[1]
options = webdriver.ChromeOptions()
for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--window-size=1366,768", "--user-data-dir=" + tempfile.mkdtemp()]:
    options.add_argument(flag)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    times = []
    answered = []
    for _ in range(3):
        driver.get("about:blank")
        driver.get("http://127.0.0.1:%s/#/fleet" % port)
        deadline = time.time() + 30
        while True:
            # Milliseconds since the page was requested, once every row is there.
            # The list shows a page of 100 rows; the pager counts them all.
            at = driver.execute_script(
                "const pager = document.querySelector('.pager span');"
                "if (!pager || !pager.textContent.endsWith(' of ' + arguments[0])) return null;"
                "document.body.offsetHeight; return performance.now()", servers)
            if at is not None:
                break
            if time.time() > deadline:
                raise SystemExit("the rows did not appear")
            time.sleep(0.01)
        times.append(at)
        # When the server list had arrived: the rest is the page's own work.
        answered.append(driver.execute_script(
            "const e = performance.getEntriesByType('resource')"
            ".find(r => r.name.endsWith('/api/v1/servers')); return e ? e.responseEnd : -1"))
    sort_ms = driver.execute_script(
        "const t = performance.now(); document.querySelectorAll('th button.sort')[1].click();"
        "return new Promise(r => requestAnimationFrame(() => setTimeout(() => r(performance.now() - t))));")
    print("fleet view, %d servers: rendered in %s ms (goal <= 1000; the list had arrived at "
          "%s ms); a sort %.0f ms"
          % (servers, ", ".join("%.0f" % t for t in times),
             ", ".join("%.0f" % t for t in answered), sort_ms))
finally:
    driver.quit()
    console.stdin.close()
    console.wait()
