#!/usr/bin/env python3
"""The shell blocks of README.md and CONTRIBUTING.md do what they say.

A block marked `<!-- checked: run -->` runs, command by command, against a stowlet started here
on a loopback port, as the packaged service would be run: `sudo ` is left out, and the
environment file, the port, root's .bashrc and example.org (which becomes a URN, so nothing is
fetched) are put in. A `# ` line after a command is its expected output, line by line from the
top: `…` stands for any text, and a date must have the example's shape (its digits, its
fraction, its offset). `systemctl restart stowlet` restarts the service here.

The `<!-- checked: make-run -->` block must be the first lines that scripts/run-service prints,
with the checkout's path, the port and the tokens put in. The `<!-- checked: completion -->`
block runs, and a new interactive bash must then complete stowlet.

Every other sh block must be listed in readme_unrun.txt with how it was last checked, and every
entry there must still name a block.

Usage: readme_test.py SOURCE_DIR STOWLET_BINARY
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

COMMAND_TIMEOUT = 30  # seconds for one command of a block
START_TIMEOUT = 20  # seconds for the service to listen
DOCUMENTS = ("README.md", "CONTRIBUTING.md")
UNRUN_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "readme_unrun.txt")
MARKER = re.compile(r"^<!-- checked: ([a-z-]+) -->$")
FENCE = re.compile(r"^(\s*)```(\w*)\s*$")
TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:\d\d)")
# How the README writes things that differ here.
README_ENV_PATH = "/home/you/stowlet/.env"
README_PORT = 8001


class Failure(Exception):
    pass


def blocks(path):
    """(kind, language, lines, line number) of each fenced block; kind is the marker's word or None."""
    found = []
    with open(path, encoding="utf-8") as document:
        lines = document.read().split("\n")
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        before = next((line for line in reversed(lines[:index]) if line.strip()), "")
        marker = MARKER.match(before.strip())
        indent, language = fence.group(1), fence.group(2)
        start = index + 1
        index = start
        while index < len(lines) and lines[index].strip() != "```":
            index += 1
        body = [line[len(indent):] if line.startswith(indent) else line for line in lines[start:index]]
        found.append((marker.group(1) if marker else None, language, body, start))
        index += 1
    return found


def pattern(expected):
    """A regular expression for one expected output line."""
    parts = []
    position = 0
    for stamp in TIMESTAMP.finditer(expected):
        parts.append(literal(expected[position:stamp.start()]))
        parts.append(re.sub(r"\d", r"[0-9]", re.escape(stamp.group(0))))
        position = stamp.end()
    parts.append(literal(expected[position:]))
    return re.compile("".join(parts))


def literal(text):
    return ".*".join(re.escape(piece) for piece in text.split("…"))


def expect_lines(what, actual, expected):
    actual = [line.rstrip("\r") for line in actual]
    if len(actual) < len(expected):
        raise Failure(f"{what}: {len(actual)} lines of output, expected at least {len(expected)}:\n" +
                      "\n".join(actual))
    for got, want in zip(actual, expected):
        if not pattern(want).fullmatch(got):
            raise Failure(f"{what}:\n  got      {got}\n  expected {want}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(what, test, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.1)
    raise Failure(f"{what} within {seconds} s")


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=2):
            return True
    except OSError as error:
        return getattr(error, "code", None) is not None


class Service:
    """stowlet run from an environment file in a loop, as systemd runs the unit: the loop starts
    it again after each stop until the test ends, and `systemctl restart stowlet` (a stand-in
    on PATH) stops it and waits until it answers again."""

    def __init__(self, scratch, binary, port):
        self.scratch = scratch
        self.env_file = os.path.join(scratch, "stowlet.env")
        self.pid_file = os.path.join(scratch, "stowlet.pid")
        self.stop_file = os.path.join(scratch, "stopped")
        self.log = os.path.join(scratch, "stowlet.log")
        self.port = port
        self.bin = os.path.join(scratch, "bin")
        os.makedirs(self.bin)
        os.symlink(binary, os.path.join(self.bin, "stowlet"))
        tokens = [subprocess.run([binary, "gen-token"], capture_output=True, text=True, check=True,
                                 timeout=COMMAND_TIMEOUT).stdout.strip() for _ in range(2)]
        with open(os.open(self.env_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as env:
            env.write(f"STOWLET_PRIVATE_TOKEN={tokens[0]}\nSTOWLET_FEED_TOKEN={tokens[1]}\n"
                      f"STOWLET_PORT={port}\nSTOWLET_ARCHIVE={os.path.join(scratch, 'archive.db')}\n")
        self.write_script("systemctl", f"""
[[ "$*" == "restart stowlet" ]] || {{ echo "systemctl here restarts stowlet only: $*" >&2; exit 1; }}
old=$(cat {self.pid_file})
kill -TERM "$old"
for ((tries = 0; tries < 200; tries++)); do
  new=$(cat {self.pid_file})
  if [[ $new != "$old" ]] && curl -s -o /dev/null --max-time 2 http://127.0.0.1:{port}/; then exit 0; fi
  sleep 0.1
done
echo "stowlet did not come back within 20 s" >&2
exit 1
""")
        self.write_script("run-loop", f"""
while [[ ! -e {self.stop_file} ]]; do
  (set -a; . {self.env_file}; set +a; exec stowlet {os.path.join(scratch, "feed.xml")}) 2>> {self.log} &
  echo $! > {self.pid_file}.next && mv {self.pid_file}.next {self.pid_file}
  wait $!
done
""")
        self.loop = subprocess.Popen(["bash", os.path.join(self.bin, "run-loop")], env=self.environment(),
                                     stdin=subprocess.DEVNULL)
        wait_until("stowlet did not answer", lambda: answers(f"http://127.0.0.1:{port}/"), START_TIMEOUT)

    def write_script(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as script:
            script.write("#!/usr/bin/env bash\nset -u\n" + text)
        os.chmod(path, 0o755)

    def environment(self):
        home = os.path.join(self.scratch, "home")
        os.makedirs(home, exist_ok=True)
        return {"PATH": f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}", "HOME": home, "LC_ALL": "C.UTF-8"}

    def token(self, name):
        with open(self.env_file) as env:
            return next(line.split("=", 1)[1].strip() for line in env if line.startswith(name + "="))

    def stop(self):
        open(self.stop_file, "w").close()
        try:
            with open(self.pid_file) as pid:
                os.kill(int(pid.read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        try:
            self.loop.wait(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.loop.kill()
            self.loop.wait()


def put_in(text, service):
    """The README's text as it runs here."""
    text = re.sub(r"\bsudo ", "", text)
    text = text.replace("/etc/stowlet/stowlet.env", service.env_file)
    text = text.replace(f"127.0.0.1:{README_PORT}", f"127.0.0.1:{service.port}")
    text = text.replace("https://example.org/", "urn:readme-test:example.org/")
    home_bashrc = os.path.join(service.environment()["HOME"], ".bashrc")
    return text.replace("/root/.bashrc", home_bashrc).replace("~/.bashrc", home_bashrc)


def complete(text):
    return subprocess.run(["bash", "-n", "-c", text], capture_output=True, timeout=COMMAND_TIMEOUT).returncode == 0


def commands(lines):
    """(command, expected output lines) of a block: a command runs over as many lines as it takes
    to be a whole one; the `# ` lines after it are its output."""
    found = []
    pending = []
    for line in lines:
        if not pending and line.startswith("#"):
            if found:
                found[-1][1].append(line[2:] if line.startswith("# ") else line[1:])
            continue
        if not line.strip() and not pending:
            continue
        pending.append(line)
        if complete("\n".join(pending)):
            found.append(("\n".join(pending), []))
            pending = []
    if pending:
        raise Failure("a block ends inside a command: " + "\n".join(pending))
    return found


def run_block(where, lines, service):
    for command, expected in commands(lines):
        command = put_in(command, service)
        expected = [put_in(line, service) for line in expected]
        ran = subprocess.run(["bash", "-c", command], env=service.environment(), capture_output=True,
                             text=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
        if ran.returncode != 0:
            raise Failure(f"{where}: exit status {ran.returncode} from\n{command}\n{ran.stderr}")
        expect_lines(f"{where}: {command}", ran.stdout.split("\n"), expected)


def check_make_run(where, lines, source_dir, binary, scratch):
    """What scripts/run-service prints on a first run, against the block."""
    env_file = os.path.join(scratch, "make-run", ".env")
    feed = os.path.join(scratch, "make-run", "data", "feed.xml")
    # Relative in .env, that is in the checkout: here it goes beside the feed.
    archive = os.path.join(scratch, "make-run", "data", "archive.db")
    os.makedirs(os.path.dirname(env_file))
    port = free_port()
    log = os.path.join(scratch, "make-run.log")
    with open(log, "w") as stderr:
        run = subprocess.Popen(["bash", os.path.join(source_dir, "scripts", "run-service"), binary, feed, env_file],
                               env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "STOWLET_PORT": str(port),
                                    "STOWLET_ARCHIVE": archive},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        printed = lambda: open(log).read()
        wait_until("make run's service did not start", lambda: "HTTP server running on" in printed(), START_TIMEOUT)
    finally:
        run.send_signal(signal.SIGTERM)
        run.wait(timeout=START_TIMEOUT)
    shown = printed().replace(env_file, README_ENV_PATH).replace(feed, "data/feed.xml")
    shown = shown.replace(archive, "data/archive.db")
    shown = shown.replace(f"127.0.0.1:{port}", f"127.0.0.1:{README_PORT}")
    token = re.compile(r"/feed/[A-Za-z0-9]{32}\b")
    expected = [token.sub("/feed/TOKEN", line) for line in lines if line.strip()]
    expect_lines(where, [token.sub("/feed/TOKEN", line) for line in shown.split("\n")], expected)


def check_completion(where, lines, source_dir, service):
    share = os.path.join(service.scratch, "share")
    os.makedirs(os.path.join(share, "bash-completion", "completions"))
    shutil.copy(os.path.join(source_dir, "packaging", "bash-completion", "stowlet"),
                os.path.join(share, "bash-completion", "completions", "stowlet"))
    run_block(where, lines, service)
    environment = dict(service.environment(), XDG_DATA_HOME=share, TERM="dumb")
    shell = subprocess.run(
        ["bash", "-i", "-c", "_completion_loader stowlet; complete -p stowlet; "
         "COMP_WORDS=(stowlet fetch --t); COMP_CWORD=2; _stowlet; echo \"${COMPREPLY[*]}\""],
        env=environment, capture_output=True, text=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
    expect_lines(f"{where}: a new interactive shell", shell.stdout.split("\n"),
                 ["complete -F _stowlet stowlet", "--text"])


def unrun_entries():
    """The first lines of the blocks that are not run, from the list."""
    with open(UNRUN_LIST, encoding="utf-8") as listed:
        return [line.rstrip("\n") for line in listed
                if line.strip() and not line.startswith((" ", "\t", "#"))]


def main():
    source_dir, binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    scratch = tempfile.mkdtemp(prefix="stowlet-readme-")
    service = None
    try:
        service = Service(scratch, binary, free_port())
        old_private = service.token("STOWLET_PRIVATE_TOKEN")
        listed = unrun_entries()
        accounted = set()
        ran = 0
        for name in DOCUMENTS:
            for kind, language, lines, line_number in blocks(os.path.join(source_dir, name)):
                where = f"{name}:{line_number}"
                if kind == "run":
                    run_block(where, lines, service)
                elif kind == "make-run":
                    check_make_run(where, lines, source_dir, binary, scratch)
                elif kind == "completion":
                    check_completion(where, lines, source_dir, service)
                elif kind is not None:
                    raise Failure(f"{where}: unknown marker '{kind}'")
                elif language == "sh":
                    first = next((line for line in lines if line.strip()), "")
                    if first not in listed:
                        raise Failure(f"{where}: a shell block that is neither run nor in {UNRUN_LIST}: {first}")
                    accounted.add(first)
                    continue
                else:
                    continue
                ran += 1
        stale = [entry for entry in listed if entry not in accounted]
        if stale:
            raise Failure(f"{UNRUN_LIST} lists blocks that are gone: {stale}")
        # The token change above took effect: the old private token is refused.
        if service.token("STOWLET_PRIVATE_TOKEN") != old_private:
            request = urllib.request.Request(f"http://127.0.0.1:{service.port}/info",
                                             data=f"token={old_private}".encode(), method="POST")
            try:
                urllib.request.urlopen(request, timeout=COMMAND_TIMEOUT)
                raise Failure("the old private token still works after the change")
            except urllib.error.HTTPError as error:
                if error.code != 401:
                    raise Failure(f"the old private token gets {error.code}, not 401") from error
        print(f"readme: {ran} blocks run, {len(accounted)} listed with how they were checked")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        log = os.path.join(scratch, "stowlet.log")
        print(f"FAIL: {failure}", file=sys.stderr)
        if os.path.exists(log):
            print("--- the service's log:\n" + open(log).read()[-3000:], file=sys.stderr)
        return 1
    finally:
        if service:
            service.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
