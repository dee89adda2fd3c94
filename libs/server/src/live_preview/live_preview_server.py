#!/usr/bin/env python3
"""The studio's live preview: Python's http.server serving one folder.

    python3 live_preview_server.py PORT --directory FOLDER --bind 127.0.0.1

It answers as `python3 -m http.server` does (listings, index pages, content
types, redirects, error pages), with two differences:

- FOLDER is opened once at the start and held (when the studio names the
  folder it checked, by device and inode, another one in its place ends the
  start), and every file and listing is reached from that handle one name
  at a time, no name followed as a link by the system. A folder made again
  at the very place the held one lay (a build that deletes its output folder
  and writes it anew, a branch switch) is held in its stead, once it is
  opened there with no link on the way; a link put in its place is not. A
  link is read and followed by this program only while where it leads stays
  inside the folder, so a folder on the way swapped for a link meanwhile
  leads nowhere outside. What leads out, and what is neither a file nor a
  folder, answers 404 as a missing file does.
- Dot entries (".env", ".git", the project API's ".quorvane-api") are
  never served nor listed: a name beginning with "." answers 404 as a
  missing file does, whether asked for or on the way of a link. The preview
  is readable by every program of the machine and by the previewed page's
  own scripts.
- Bound to 127.0.0.1, it listens on [::1] on the same port as well: the
  studio's address names "localhost", which a browser tries on both.
- Only requests whose one Host header names the loopback (127.0.0.1,
  localhost or [::1]) with this server's port are answered; any other Host
  (a name a foreign web page rebound to this machine) gets 403, a request
  without one 400.
"""

import argparse
import datetime
import email.utils
import errno
import html
import http.server
import io
import os
import posixpath
import socket
import stat
import sys
import threading
import urllib.parse
from http import HTTPStatus

LINKS_AT_MOST = 40
WALK = os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC


class Outside(Exception):
    """The name, or a link on its way, leads out of the served folder."""


class ServedFolder:
    """The served folder, held open; names below it are resolved from the handle."""

    def __init__(self, fd, given):
        self.fd = fd
        self.given = os.path.abspath(given)
        self.place = real_path_of(fd)  # where the folder lay when it was checked
        self.lock = threading.Lock()

    def hold(self):
        """A handle of the folder to serve now, for the caller to close."""
        with self.lock:
            self.take_up_folder_at_place()
            return os.dup(self.fd)

    def take_up_folder_at_place(self):
        """Holds the folder that lies at the place now, when it is another one."""
        try:
            now, held = os.stat(self.place), os.fstat(self.fd)
        except OSError:
            return
        if (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino) or not stat.S_ISDIR(now.st_mode):
            return
        try:
            fd = os.open(self.place, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            return
        # Opened through a link (the place, or a folder above it, swapped
        # for one meanwhile) it lies elsewhere: not taken.
        if real_path_of(fd) != self.place:
            os.close(fd)
            return
        os.close(self.fd)
        self.fd = fd

    @staticmethod
    def below(real, path):
        """The names of an absolute path below `real`; Outside otherwise.

        A ".." among them is walked as any other name, so it cannot climb above the folder.
        """
        base = real.rstrip("/")
        if path == real:
            return []
        if not path.startswith(base + "/"):
            raise Outside()
        return path[len(base) + 1:].split("/")

    def names_of_link(self, real, target):
        """The names below the folder that an absolute link's target stands for.

        Judged against the folder's real path, or its path as given; a target
        written through other links is resolved by path only to learn its
        names below the folder, which are walked from the handle all the same.
        """
        for base, path in ((real, target), (self.given, posixpath.normpath(target)),
                           (real, os.path.realpath(target))):
            try:
                return self.below(base, path)
            except Outside:
                continue
        raise Outside()

    def resolve(self, words):
        """An O_PATH handle of what `words` name below the folder, with its stat.

        Raises Outside, or OSError (ENOENT, ENOTDIR, ELOOP) as the system would.
        """
        top = self.hold()
        real = real_path_of(top)  # where the folder lies now (it may be renamed while it is served)
        held = []  # handles of the folders walked into below the served one
        pending = list(words)
        links = 0
        try:
            while pending:
                name = pending.pop(0)
                if name in ("", "."):
                    continue
                if name == "..":
                    if not held:
                        raise Outside()
                    os.close(held.pop())
                    continue
                if is_hidden(name):
                    raise OSError(errno.ENOENT, os.strerror(errno.ENOENT))
                here = held[-1] if held else top
                fd = os.open(name, WALK, dir_fd=here)
                info = os.fstat(fd)
                if stat.S_ISLNK(info.st_mode):
                    try:
                        target = os.readlink("", dir_fd=fd)
                    finally:
                        os.close(fd)
                    links += 1
                    if links > LINKS_AT_MOST:
                        raise OSError(errno.ELOOP, os.strerror(errno.ELOOP))
                    if target.startswith("/"):
                        for folder in held:
                            os.close(folder)
                        held = []
                        pending = self.names_of_link(real, target) + pending
                    else:
                        pending = target.split("/") + pending
                    continue
                held.append(fd)
                if pending and not stat.S_ISDIR(info.st_mode):
                    raise OSError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
            fd = held.pop() if held else os.dup(top)
            return fd, os.fstat(fd)
        finally:
            for folder in held:
                os.close(folder)
            os.close(top)

    def kind(self, words):
        """'dir', 'file', or None (missing, outside, or something else)."""
        try:
            fd, info = self.resolve(words)
        except (Outside, OSError, ValueError):
            return None
        os.close(fd)
        if stat.S_ISDIR(info.st_mode):
            return "dir"
        return "file" if stat.S_ISREG(info.st_mode) else None


def real_path_of(fd):
    """Where the folder held by `fd` lies, as the system names it."""
    return os.readlink(f"/proc/self/fd/{fd}")


def is_hidden(name):
    """A dot entry: never served nor listed."""
    return name.startswith(".")


def reopen(fd, flags):
    """A readable handle of what an O_PATH handle holds."""
    return os.open(f"/proc/self/fd/{fd}", flags | os.O_CLOEXEC)


def request_words(path):
    """The names a request path asks for, as http.server reads them, and whether it ends in '/'."""
    path = path.split("?", 1)[0]
    path = path.split("#", 1)[0]
    trailing_slash = path.rstrip().endswith("/")
    try:
        path = urllib.parse.unquote(path, errors="surrogatepass")
    except UnicodeDecodeError:
        path = urllib.parse.unquote(path)
    path = posixpath.normpath(path)
    words = [word for word in path.split("/") if word and not os.path.dirname(word) and word not in (os.curdir, os.pardir)]
    return words, trailing_slash


class PreviewHandler(http.server.SimpleHTTPRequestHandler):
    """http.server's handler with every read below the held folder and a Host check."""

    def parse_request(self):
        if not super().parse_request():
            return False
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1:
            self.send_error(HTTPStatus.BAD_REQUEST, "One Host header is needed")
            return False
        if hosts[0].strip().lower() not in self.server.loopback_hosts:
            self.send_error(HTTPStatus.FORBIDDEN, "This preview answers only its loopback address")
            return False
        return True

    def send_head(self):
        folder = self.server.folder
        words, trailing_slash = request_words(self.path)
        name = words[-1] if words else ""
        try:
            fd, info = folder.resolve(words)
        except (Outside, OSError, ValueError):
            self.send_error(HTTPStatus.NOT_FOUND, "File not found")
            return None
        try:
            if stat.S_ISDIR(info.st_mode):
                parts = urllib.parse.urlsplit(self.path)
                if not parts.path.endswith("/"):
                    # A folder named without its "/": the browser is sent to it, so relative links work.
                    self.send_response(HTTPStatus.MOVED_PERMANENTLY)
                    new_parts = (parts[0], parts[1], parts[2] + "/", parts[3], parts[4])
                    self.send_header("Location", urllib.parse.urlunsplit(new_parts))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                for index in "index.html", "index.htm":
                    try:
                        index_fd, index_info = folder.resolve(words + [index])
                    except (Outside, OSError, ValueError):
                        continue
                    if stat.S_ISREG(index_info.st_mode):
                        os.close(fd)
                        fd, info, name, trailing_slash = index_fd, index_info, index, False
                        break
                    os.close(index_fd)
                else:
                    return self.list_held_directory(fd, words)
            if trailing_slash or not stat.S_ISREG(info.st_mode):
                self.send_error(HTTPStatus.NOT_FOUND, "File not found")
                return None
            ctype = self.guess_type(name)
            try:
                f = os.fdopen(reopen(fd, os.O_RDONLY), "rb")
            except OSError:
                self.send_error(HTTPStatus.NOT_FOUND, "File not found")
                return None
        finally:
            os.close(fd)
        try:
            fs = os.fstat(f.fileno())
            # The browser's copy is still good when the file is no newer than it.
            if "If-Modified-Since" in self.headers and "If-None-Match" not in self.headers:
                try:
                    ims = email.utils.parsedate_to_datetime(self.headers["If-Modified-Since"])
                except (TypeError, IndexError, OverflowError, ValueError):
                    pass
                else:
                    if ims.tzinfo is None:
                        ims = ims.replace(tzinfo=datetime.timezone.utc)
                    if ims.tzinfo is datetime.timezone.utc:
                        last_modif = datetime.datetime.fromtimestamp(fs.st_mtime, datetime.timezone.utc)
                        last_modif = last_modif.replace(microsecond=0)
                        if last_modif <= ims:
                            self.send_response(HTTPStatus.NOT_MODIFIED)
                            self.end_headers()
                            f.close()
                            return None
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-type", ctype)
            self.send_header("Content-Length", str(fs[6]))
            self.send_header("Last-Modified", self.date_time_string(fs.st_mtime))
            self.end_headers()
            return f
        except:
            f.close()
            raise

    def list_held_directory(self, fd, words):
        """The listing http.server gives, of the held folder `fd` (an O_PATH handle)."""
        try:
            listed = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=fd)
            try:
                names = [name for name in os.listdir(listed) if not is_hidden(name)]
                links = set()
                for name in names:
                    try:
                        if stat.S_ISLNK(os.stat(name, dir_fd=listed, follow_symlinks=False).st_mode):
                            links.add(name)
                    except OSError:
                        pass
            finally:
                os.close(listed)
        except OSError:
            self.send_error(HTTPStatus.NOT_FOUND, "No permission to list directory")
            return None
        names.sort(key=lambda a: a.lower())
        r = []
        try:
            displaypath = urllib.parse.unquote(self.path, errors="surrogatepass")
        except UnicodeDecodeError:
            displaypath = urllib.parse.unquote(self.path)
        displaypath = html.escape(displaypath, quote=False)
        enc = sys.getfilesystemencoding()
        title = f"Directory listing for {displaypath}"
        r.append("<!DOCTYPE HTML>")
        r.append('<html lang="en">')
        r.append("<head>")
        r.append(f'<meta charset="{enc}">')
        r.append(f"<title>{title}</title>\n</head>")
        r.append(f"<body>\n<h1>{title}</h1>")
        r.append("<hr>\n<ul>")
        for name in names:
            displayname = linkname = name
            # "/" after a folder, "@" after a link; a link that
            # leads out of the folder is listed, never as a folder.
            if self.server.folder.kind(words + [name]) == "dir":
                displayname = name + "/"
                linkname = name + "/"
            if name in links:
                displayname = name + "@"
            r.append('<li><a href="%s">%s</a></li>'
                     % (urllib.parse.quote(linkname, errors="surrogatepass"),
                        html.escape(displayname, quote=False)))
        r.append("</ul>\n<hr>\n</body>\n</html>\n")
        encoded = "\n".join(r).encode(enc, "surrogateescape")
        f = io.BytesIO()
        f.write(encoded)
        f.seek(0)
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-type", "text/html; charset=%s" % enc)
        self.send_header("Content-Length", str(len(encoded)))
        self.end_headers()
        return f


def held_folder(directory):
    """`directory` opened once; when the studio names the folder it checked
    (QUORVANE_PREVIEW_FOLDER, "<device>:<inode>"), only that very folder."""
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    checked = os.environ.pop("QUORVANE_PREVIEW_FOLDER", "")
    if checked:
        info = os.fstat(fd)
        if checked != f"{info.st_dev}:{info.st_ino}":
            os.close(fd)
            raise OSError(errno.ESTALE, "the folder was replaced after it was checked")
    return fd


class Ipv6LoopbackServer(http.server.ThreadingHTTPServer):
    """The same preview on [::1]: a browser tries "localhost" there too (Chromium first)."""
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def ipv6_loopback_twin(port):
    """The preview's listener on [::1]:port; None on a machine without an IPv6 loopback.

    Another program that holds [::1]:port would answer the preview's address
    in its place: the preview ends then, as when 127.0.0.1:port is taken.
    """
    try:
        return Ipv6LoopbackServer(("::1", port), PreviewHandler)
    except OSError as error:
        if error.errno in (errno.EADDRINUSE, errno.EACCES):
            sys.exit(f"cannot listen on [::1]:{port}: {error.strerror}")
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-b", "--bind", metavar="ADDRESS", default="127.0.0.1")
    parser.add_argument("-d", "--directory", default=os.getcwd())
    parser.add_argument("port", default=8000, type=int, nargs="?")
    args = parser.parse_args()
    try:
        folder = ServedFolder(held_folder(args.directory), args.directory)
    except OSError as error:
        sys.exit(f"cannot serve {args.directory}: {error.strerror}")

    family, _, _, _, address = socket.getaddrinfo(args.bind, args.port, type=socket.SOCK_STREAM,
                                                  flags=socket.AI_PASSIVE)[0]

    class PreviewServer(http.server.ThreadingHTTPServer):
        address_family = family

    PreviewHandler.protocol_version = "HTTP/1.0"
    with PreviewServer(address, PreviewHandler) as httpd:
        port = httpd.socket.getsockname()[1]
        servers = [httpd]
        # "localhost" in the preview's address is ::1 as well as 127.0.0.1.
        if args.bind == "127.0.0.1":
            twin = ipv6_loopback_twin(port)
            if twin is not None:
                servers.append(twin)
        for server in servers:
            server.folder = folder
            server.loopback_hosts = {f"127.0.0.1:{port}", f"localhost:{port}", f"[::1]:{port}"}
        for twin in servers[1:]:
            threading.Thread(target=twin.serve_forever, name="ipv6-loopback", daemon=True).start()
        httpd.serve_forever()


if __name__ == "__main__":
    main()
