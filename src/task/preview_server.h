// The preview server: one small HTTP server per process that serves the
// output folder of the task last asked for, so that the task panel can load
// its demo.html and the page its tiles. It listens on the loopback interface
// only (127.0.0.1, and ::1 where the system has it), on a port chosen once;
// later calls re-point it at another task's folder and keep the port.
//
// Only requests whose Host names the server by a loopback name and its own
// port are answered (403 "禁止访问" otherwise), so that a page of another
// site cannot reach it through DNS rebinding.
//
// Nothing outside the served folder is reachable: the request path is
// percent-decoded once, cleaned, refused when it climbs out of the folder
// (with "/" or "\" as separators), and refused again when symbolic links
// would lead the resolved file outside the folder.
//
// A file is answered whole, or the one byte range a Range header asks of
// it (206; 416 past its end), so that the preview page reads a PMTiles
// archive beside it by range requests, as it does from any web server.
//
// A folder of tiles is served as its files lie, in the map's layout
// (tiles/<z>/<x>_<y>.<ext>, tiles/<z>/<x>/<y>.<ext>, or the same with the
// row from the south for TMS): the address a page or TileJSON loads, given
// by models/tile_url.h, is the file's path, on this server as on any static
// host. A map cut into an archive (MBTiles, PMTiles) has its tiles
// answered out of the archive at the default layout's addresses, whatever
// layout is set (tiles/<z>/<x>_<y>.png, .webp or .jpg; 404 where it holds none),
// so the same page shows either. A new cut renames a new archive over the
// old one; the next request opens it.
//
// Threads: StartPreviewServer may be called from any thread; it holds the
// module's lock for all its steps. The server accepts on one thread per
// listening address and answers on a pool of worker threads; a request
// holds the lock only to copy the served folder. The server runs until the
// process ends, when a static owner stops it and joins every thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velto::task {

// Checks that the task has a finished result (its output folder holds
// demo.html), starts the server on first use, points it at the task's
// output folder and returns "http://localhost:<port>/demo.html".
Result<std::string> StartPreviewServer(int64_t taskId);

// The request handler: every GET and HEAD request of the server comes here.
void ServePreviewRequest(httplib::Response& response, const httplib::Request& request);

// A free TCP port on 127.0.0.1, found by letting the system pick one for a
// listener that is closed again before returning.
Result<int> GetFreePort();

// Forgets which task is served (nothing is served until the next
// successful StartPreviewServer); the server and its port stay. For tests
// that reuse task ids across scratch folders.
void ForgetPreviewTask();

}  // namespace velto::task
