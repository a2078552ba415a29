"""A small W3C WebDriver client over the standard library, for driving the real program."""
import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base_url, session_id, timeout):
        self.base = f"{base_url}/session/{session_id}"
        self.session_id = session_id
        self.timeout = timeout

    def _call(self, method, path, body=None, timeout=None):
        return _request(method, self.base + path, body, timeout or self.timeout)

    # --- scripts -----------------------------------------------------------------------------
    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=None):
        """Runs an async function body; it gets the arguments and `done` as the last one. With
        `timeout` (seconds), the driver also waits that long for `done` instead of its default."""
        if timeout is not None:
            self._call("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def wait_for(self, expression, timeout=15.0, interval=0.05):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.execute(f"return ({expression});")
            except WebDriverError as error:  # page still loading
                last = error
            else:
                if last:
                    return last
            time.sleep(interval)
        raise TimeoutError(f"timed out waiting for {expression!r} (last value {last!r})")

    # --- elements ----------------------------------------------------------------------------
    def find(self, css):
        found = self._call("POST", "/element", {"using": "css selector", "value": css})
        return found[ELEMENT_KEY]

    def send_keys(self, element, text):
        return self._call("POST", f"/element/{element}/value", {"text": text})

    def click(self, element):
        return self._call("POST", f"/element/{element}/click", {})

    def screenshot(self, path):
        data = self._call("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def delete(self):
        try:
            _request("DELETE", self.base, None, 15)
        except Exception:  # the program may already have ended
            pass


def _request(method, url, body, timeout):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as response:
            payload = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        try:
            payload = json.loads(error.read() or b"{}")
        except ValueError:
            raise WebDriverError(f"{method} {url}: HTTP {error.code}") from None
        value = payload.get("value", {})
        raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
    return payload.get("value")


def new_session(base_url, binary, timeout=60):
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
    value = _request("POST", f"{base_url}/session", caps, timeout)
    return Session(base_url, value["sessionId"], timeout)
