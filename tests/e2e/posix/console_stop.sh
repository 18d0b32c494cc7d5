#!/bin/sh
# vornctl console stopped by SIGINT and by SIGTERM while 50 targets install,
# a scan runs, a reboot request waits for its server's answer and a page
# follows the events, all on servers that accept and never answer: the process ends within 2 s, with its "stopped" line and
# exit code 0, and (in the sanitizer builds) without touching an object that
# is gone. Runs in a network namespace of its own (run-isolated.sh).
set -eu
: "${VORN_BIN:?}" "${VORN_SRC:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctl="$VORN_BIN/tools/vornctl/vornctl"
/usr/bin/python3 - "$ctl" "$work" <<'PY'
import http.client, json, signal, socket, subprocess, sys, threading, time

ctl, work = sys.argv[1], sys.argv[2]

def request(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Content-Type": "application/json"} if isinstance(body, str) else {}
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    return answer.status, answer.read()

def follow_events(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/api/v1/events")
        answer = connection.getresponse()
        while answer.read(1024):
            pass
    except OSError:
        pass

for stop in (signal.SIGINT, signal.SIGTERM):
    # Servers that take the connection and never say a word.
    silent = []
    for _ in range(52):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        silent.append(s)
    ids = ["127.0.0.1:%d" % s.getsockname()[1] for s in silent]
    arguments = [ctl, "console", "--port", "0", "--no-discovery", "--dir", "%s/%d" % (work, stop)]
    for server in ids:
        arguments += ["--server", server]
    console = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = console.stdout.readline()
    assert first.startswith("vornctl console: http://127.0.0.1:"), first
    port = int(first.rsplit(":", 1)[1].strip("/\n"))
    status, body = request(port, "POST", "/api/v1/packages?kind=program&name=s.exe", b"x")
    assert status == 201, (status, body)
    package = json.loads(body)["id"]
    status, body = request(port, "POST", "/api/v1/jobs", json.dumps(
        {"package": package, "device": "d", "servers": ids[:50], "parallel": 50}))
    assert status == 201, (status, body)
    status, body = request(port, "POST", "/api/v1/servers/%s/scan" % ids[50], "{}")
    assert status == 202, (status, body)
    page = threading.Thread(target=follow_events, args=(port,), daemon=True)
    page.start()
    def reboot():
        try:
            request(port, "POST", "/api/v1/reboot", json.dumps({"server": ids[51], "device": "d"}))
        except OSError:
            pass
    threading.Thread(target=reboot, daemon=True).start()
    deadline = time.time() + 10
    while True:
        status, body = request(port, "GET", "/api/v1/jobs")
        jobs = json.loads(body)
        running = [t for j in jobs if j.get("kind") == "install"
                   for t in j["targets"] if t["state"] == "running"]
        if len(running) == 50 and any(j.get("kind") == "scan" for j in jobs):
            break
        assert time.time() < deadline, jobs
        time.sleep(0.1)
    # The reboot's handler is under way once its server holds a connection.
    silent[51].settimeout(10)
    held, _ = silent[51].accept()
    start = time.time()
    console.send_signal(stop)
    try:
        out, err = console.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        console.kill()
        raise SystemExit("FAIL: %s: still running after 10 s" % stop.name)
    took = time.time() - start
    print("%s: ended in %.2f s, exit %d" % (stop.name, took, console.returncode))
    assert "Sanitizer" not in err, err
    assert console.returncode == 0, (console.returncode, err)
    assert "vornctl console: stopped" in out, out
    assert took < 2.0, "FAIL: %s: the stop took %.2f s" % (stop.name, took)
    held.close()
    for s in silent:
        s.close()
PY
