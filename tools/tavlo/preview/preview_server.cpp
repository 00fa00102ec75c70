#include "preview/preview_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose/load.h"
#include "compose/plan_json.h"
#include "compose/session.h"
#include "compose/timeline_drawing.h"
#include "preview/jpeg.h"
#include "preview/page_assets.h"
#include "preview/picture_cache.h"
#include "preview/request_checks.h"

namespace tavlo::preview {

using namespace tavlo::compose;
using json = nlohmann::json;

namespace {

constexpr int64_t kMaxSequence = int64_t{1} << 53;  // what a page's counter reaches without losing a unit
constexpr double kMaxChunk_s = 2.0;                 // the longest sound asked at once
constexpr int64_t kMaxColumns = 4096;               // a waveform's widest
constexpr int32_t kThumbnailHeightPixels = 90;
constexpr unsigned kMaxConnections = 64;                     // open at once; more are refused
constexpr size_t kConnectionMemoryBytes = size_t{32} << 10;  // a connection's request line and headers
constexpr unsigned kConnectionTimeout_s = 10;                // idle connections are closed
constexpr size_t kMaxWaveforms = 256;
constexpr size_t kMaxPages = 64;

// A request as the handlers see it: its path, method, Host header and
// query parameters (each as often as it came), and the answer they make.
struct Request {
    std::string path, method, host;
    std::multimap<std::string, std::string> params;
};
struct Response {
    int status = 200;
    std::string type, body;
    std::vector<std::pair<std::string, std::string>> headers;
    void set_content(std::string b, const char* t) {
        body = std::move(b);
        type = t;
    }
    void set_header(const char* name, std::string value) { headers.emplace_back(name, std::move(value)); }
};

// One good reading of the timeline, opened: what the page's pictures and
// sound come from. Requests hold it while they use it, so a reload can
// replace it under them.
struct Live {
    // What requests check and read without the session: its facts as
    // opened (a session reopened for its sound keeps them) and the document.
    struct Facts {
        bool audio = false, video = false;
        int64_t frames = 0;
        double duration_s = 0;
        int32_t rate = 0, channels = 0;
        TimelineFile document;
        Plan plan;
    };
    std::mutex mutex;  // a session serves one thread at a time
    std::unique_ptr<Session> session;
    Facts facts;
    PictureCache cache;
    int64_t next_picture = -1;                                    // the frame the session steps to next
    int64_t last_asked = -1;                                      // the frame the page asked for last
    std::map<size_t, std::shared_ptr<const std::string>> thumbs;  // by video clip
    std::map<std::pair<size_t, int64_t>, std::string> waves;      // by audio clip and columns
    explicit Live(size_t cache_bytes) : cache(cache_bytes) {}
};

struct FileStamp {
    bool exists = false;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    bool operator==(const FileStamp& o) const { return exists == o.exists && mtime_ns == o.mtime_ns && size == o.size; }
};

FileStamp StampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {true, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<int64_t>(st.st_size)};
}

json ProblemsJson(const std::string& file, const std::vector<Problem>& problems, HintWords words) {
    json out = json::array();
    for (const Problem& p : problems) {
        out.push_back({{"file", file}, {"line", p.line}, {"field", p.field}, {"message", p.message + words(p.hint)}});
    }
    return out;
}

}  // namespace

struct PreviewServer::Impl {
    PreviewOptions options;
    std::string token;
    MHD_Daemon* daemon = nullptr;
    std::condition_variable stopped;  // with watch_mutex: Stop was called
    std::atomic<int> port{0};  // set once the daemon (whose threads read it) has bound

    std::mutex state_mutex;  // guards the four below
    uint64_t version = 0;
    std::string model;  // the page's model of this version
    std::shared_ptr<Live> live;
    FileStamp stamp;

    std::mutex pages_mutex;
    std::map<int64_t, int64_t> latest_picture;  // by page: the newest picture request's sequence number
    std::mutex media_mutex;                     // one clip's thumbnail or waveform made at a time
    std::atomic<bool> stopping{false};
    std::mutex watch_mutex;
    std::condition_variable watch_wake;
    std::thread watcher;
    // Playing asks for frame after frame: the next is made while the page
    // shows this one. One picture ahead, on one thread.
    std::thread prefetcher;
    std::condition_variable ahead_wake;
    std::mutex ahead_mutex;
    std::shared_ptr<Live> ahead_live;  // guarded by ahead_mutex, with ahead_frame
    int64_t ahead_frame = -1;

    explicit Impl(PreviewOptions o) : options(std::move(o)), token(NewToken()) {}

    void Load();
    void Watch();
    void Serve(const Request& req, Response& res);
    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload, size_t* upload_size, void** request);
    bool Allowed(const Request& req, Response& res) const;
    std::shared_ptr<Live> Current(uint64_t* version_out = nullptr) {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (version_out) *version_out = version;
        return live;
    }
    void Frame(const Request& req, Response& res);
    void Prefetch();
    // The picture of frame `f` of `l`, made when not kept; `l->mutex` held.
    std::shared_ptr<const std::string> PictureOf(Live& l, int64_t f);
    void Audio(const Request& req, Response& res);
    void Thumbnail(const Request& req, Response& res);
    void Waveform(const Request& req, Response& res);
};

namespace {

void Refuse(Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The request's parameters when they are exactly `names` (the token
// besides), each once; false after refusing the request.
bool TakeParams(const Request& req, Response& res, std::initializer_list<const char*> names,
                std::map<std::string, std::string>* out) {
    for (const auto& [key, value] : req.params) {
        if (key == "token") continue;
        const std::string& name = key;  // a lambda may not take a structured binding in C++17
        if (std::find_if(names.begin(), names.end(), [&](const char* n) { return name == n; }) == names.end()) {
            Refuse(res, 400, "unknown parameter");
            return false;
        }
        if (req.params.count(key) != 1) {
            Refuse(res, 400, "a parameter given twice");
            return false;
        }
        (*out)[key] = value;
    }
    for (const char* n : names) {
        if (!out->count(n)) {
            Refuse(res, 400, std::string("missing parameter ") + n);
            return false;
        }
    }
    return true;
}

}  // namespace

void PreviewServer::Impl::Load() {
    const FileStamp now = StampOf(options.timeline);
    json model;
    std::shared_ptr<Live> opened;
    const std::string file = options.timeline.string();
    try {
        LoadOptions load;
        load.relink = options.relink;
        Loaded loaded = LoadDocument(options.timeline, load);
        auto next = std::make_shared<Live>(options.cache_bytes);
        next->session = Session::Open(std::move(loaded));
        Session& s = *next->session;
        next->facts = {s.HasAudio(),   s.HasVideo(), s.FrameCount(), s.DurationSeconds(),
                       s.SampleRate(), s.Channels(), s.Document(),   s.ClipPlan()};
        model["ok"] = true;
        model["problems"] = json::array();
        model["notes"] = ProblemsJson(file, s.Notes(), options.hint_words);
        json failures = json::array();
        for (const std::string& f : s.ClipFailures()) failures.push_back(f);
        model["failures"] = failures;
        model["timeline"] = {{"duration", s.DurationSeconds()},
                             {"has_audio", s.HasAudio()},
                             {"has_video", s.HasVideo()},
                             {"frames", s.FrameCount()},
                             {"frame_rate", s.FrameRate()},
                             {"width", s.Width()},
                             {"height", s.Height()},
                             {"sample_rate", s.SampleRate()},
                             {"channels", s.Channels()}};
        model["drawing"] = json::parse(DrawingJson(DrawTimeline(s.Document(), s.ClipPlan())));
        model["plan"] = json::parse(PlanJson(s.ClipPlan(), options.hint_words));
        opened = std::move(next);
    } catch (const InvalidTimeline& e) {
        model["ok"] = false;
        model["problems"] = ProblemsJson(e.File(), e.Problems(), options.hint_words);
    } catch (const std::exception& e) {
        model["ok"] = false;
        model["problems"] = ProblemsJson(file, {Problem{0, "", e.what(), ProblemHint::kNone}}, options.hint_words);
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    ++version;
    model["version"] = version;
    model["file"] = file;
    if (opened) {
        live = std::move(opened);
    } else if (live) {
        // The last good reading stays on the page, under its problems.
        json previous = json::parse(this->model);
        for (const char* key : {"timeline", "drawing", "plan", "notes", "failures"}) {
            if (previous.contains(key)) model[key] = previous[key];
        }
    }
    this->model = model.dump();
    stamp = now;
}

void PreviewServer::Impl::Watch() {
    std::unique_lock<std::mutex> lock(watch_mutex);
    while (!stopping) {
        watch_wake.wait_for(lock, std::chrono::milliseconds(options.watch_interval_ms));
        if (stopping) break;
        lock.unlock();
        FileStamp seen;
        {
            std::lock_guard<std::mutex> state(state_mutex);
            seen = stamp;
        }
        const FileStamp now = StampOf(options.timeline);
        if (!(now == seen)) {
            // An editor may be writing it still: read it once two looks agree.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (StampOf(options.timeline) == now) Load();
        }
        lock.lock();
    }
}

bool PreviewServer::Impl::Allowed(const Request& req, Response& res) const {
    // A page of another site that a DNS name points at 127.0.0.1 names its own host.
    if (!HostAllowed(req.host, port)) {
        Refuse(res, 421, "this server answers to 127.0.0.1 and localhost only");
        return false;
    }
    const auto given = req.params.find("token");
    if (req.params.count("token") != 1 || !SameToken(given->second, token)) {
        Refuse(res, 403, "a missing or wrong token");
        return false;
    }
    if (req.method != "GET") {
        res.set_header("Allow", "GET");
        Refuse(res, 405, "only GET is served");
        return false;
    }
    return true;
}

void PreviewServer::Impl::Frame(const Request& req, Response& res) {
    std::map<std::string, std::string> p;
    if (!TakeParams(req, res, {"f", "seq", "page"}, &p)) return;
    const std::optional<int64_t> seq = IntegerIn(p["seq"], 0, kMaxSequence);
    if (!seq) return Refuse(res, 400, "seq must be a whole number from 0 to 2^53");
    const std::optional<int64_t> page = IntegerIn(p["page"], 0, kMaxSequence);
    if (!page) return Refuse(res, 400, "page must be a whole number from 0 to 2^53");
    const std::shared_ptr<Live> l = Current();
    if (!l || !l->facts.video) return Refuse(res, 404, "the timeline has no picture");
    const std::optional<int64_t> f = IntegerIn(p["f"], 0, l->facts.frames - 1);
    if (!f) return Refuse(res, 400, "f must be a frame of the timeline");
    // The latest request wins: one overtaken while it waited is answered
    // at once with nothing, and the page drops it too.
    auto overtaken = [&](bool note) {
        std::lock_guard<std::mutex> lock(pages_mutex);
        auto it = latest_picture.find(*page);
        if (it == latest_picture.end()) {
            if (!note) return false;
            // A bounded memory of pages: a page forgotten only loses the drop of its stale requests.
            if (latest_picture.size() >= kMaxPages) latest_picture.clear();
            it = latest_picture.emplace(*page, *seq).first;
        }
        if (note) it->second = std::max(it->second, *seq);
        return *seq < it->second;
    };
    overtaken(true);
    std::lock_guard<std::mutex> lock(l->mutex);
    if (overtaken(false)) {
        res.status = 204;
        return;
    }
    const std::shared_ptr<const std::string> jpeg = PictureOf(*l, *f);
    const bool in_order = l->last_asked + 1 == *f;
    l->last_asked = *f;
    if (in_order && *f + 1 < l->facts.frames) {
        {
            std::lock_guard<std::mutex> ahead(ahead_mutex);
            ahead_live = l;
            ahead_frame = *f + 1;
        }
        ahead_wake.notify_all();
    }
    res.set_header("X-Frame", std::to_string(*f));
    res.set_content(*jpeg, "image/jpeg");
}

std::shared_ptr<const std::string> PreviewServer::Impl::PictureOf(Live& l, int64_t f) {
    std::shared_ptr<const std::string> jpeg = l.cache.Find(f);
    if (jpeg) return jpeg;
    std::vector<uint8_t> rgb;
    Session& s = *l.session;
    // Frames asked in order are stepped to, as playing steps; others seek.
    if (l.next_picture != f) s.SetNextPicture(f);
    s.NextPicture(PixelFormat::kRgb24, &rgb);
    l.next_picture = f + 1;
    jpeg = std::make_shared<const std::string>(EncodeJpeg(rgb, s.Width(), s.Height(), options.jpeg_quality));
    l.cache.Put(f, jpeg, f);
    return jpeg;
}

void PreviewServer::Impl::Prefetch() {
    std::unique_lock<std::mutex> lock(ahead_mutex);
    while (!stopping) {
        ahead_wake.wait(lock, [&] { return stopping || ahead_live != nullptr; });
        if (stopping) break;
        const std::shared_ptr<Live> l = std::move(ahead_live);
        const int64_t f = ahead_frame;
        lock.unlock();
        {
            std::lock_guard<std::mutex> session(l->mutex);
            // Only while the page still plays on from there.
            if (l->last_asked + 1 == f) {
                try {
                    PictureOf(*l, f);
                } catch (const std::exception&) {
                    // The page's own request for it says why.
                }
            }
        }
        lock.lock();
    }
}

void PreviewServer::Impl::Audio(const Request& req, Response& res) {
    std::map<std::string, std::string> p;
    if (!TakeParams(req, res, {"from", "to"}, &p)) return;
    const std::shared_ptr<Live> l = Current();
    if (!l || !l->facts.audio) return Refuse(res, 404, "the timeline has no sound");
    const double duration = l->facts.duration_s;
    const std::optional<double> from = NumberIn(p["from"], 0, duration);
    if (!from) return Refuse(res, 400, "from must be a time on the timeline");
    const std::optional<double> to = NumberIn(p["to"], *from, std::min(duration, *from + kMaxChunk_s));
    if (!to || !(*to > *from)) return Refuse(res, 400, "to must follow from by at most 2 s, within the timeline");
    std::vector<int16_t> samples;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        samples = l->session->Samples(*from, *to);
    }
    std::string body(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        body[2 * i] = static_cast<char>(v & 0xff);
        body[2 * i + 1] = static_cast<char>(v >> 8);
    }
    res.set_header("X-Sample-Rate", std::to_string(l->facts.rate));
    res.set_header("X-Channels", std::to_string(l->facts.channels));
    res.set_content(std::move(body), "application/octet-stream");
}

void PreviewServer::Impl::Thumbnail(const Request& req, Response& res) {
    std::map<std::string, std::string> p;
    if (!TakeParams(req, res, {"clip"}, &p)) return;
    const std::shared_ptr<Live> l = Current();
    if (!l || !l->facts.video) return Refuse(res, 404, "the timeline has no picture");
    const TimelineFile& doc = l->facts.document;
    const Plan& plan = l->facts.plan;
    const std::optional<int64_t> clip =
        IntegerIn(p["clip"], 0, static_cast<int64_t>(std::min(doc.video->clips.size(), plan.video.clips.size())) - 1);
    if (!clip) return Refuse(res, 400, "clip must be a video clip of the timeline");
    const auto index = static_cast<size_t>(*clip);
    std::lock_guard<std::mutex> media(media_mutex);
    std::shared_ptr<const std::string> jpeg;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (auto it = l->thumbs.find(index); it != l->thumbs.end()) jpeg = it->second;
    }
    if (!jpeg) {
        try {
            // The clip on its own at its first frame: not what the tracks
            // above or a fade make of it there.
            Loaded one{ClipAlone(doc, true, index), {}};
            const std::unique_ptr<Session> s =
                Session::Open(std::move(one), SessionOptions{{}, false, true, false, {}});
            if (!s->HasVideo() || s->FrameCount() == 0) return Refuse(res, 404, "the clip shows no picture");
            const int64_t frame =
                std::clamp<int64_t>(s->FrameIndexAt(plan.video.clips[index].start_s), 0, s->FrameCount() - 1);
            std::vector<uint8_t> rgb;
            s->Picture(frame, PixelFormat::kRgb24, &rgb);
            int32_t w = s->Width(), h = s->Height();
            rgb = ShrinkRgb(rgb, &w, &h, kThumbnailHeightPixels);
            jpeg = std::make_shared<const std::string>(EncodeJpeg(rgb, w, h, 80));
        } catch (const std::exception& e) {
            return Refuse(res, 404, std::string("the clip's picture cannot be made: ") + e.what());
        }
        std::lock_guard<std::mutex> lock(l->mutex);
        l->thumbs[index] = jpeg;
    }
    res.set_content(*jpeg, "image/jpeg");
}

void PreviewServer::Impl::Waveform(const Request& req, Response& res) {
    std::map<std::string, std::string> p;
    if (!TakeParams(req, res, {"clip", "columns"}, &p)) return;
    const std::shared_ptr<Live> l = Current();
    if (!l || !l->facts.audio) return Refuse(res, 404, "the timeline has no sound");
    const TimelineFile& doc = l->facts.document;
    const Plan& plan = l->facts.plan;
    const std::optional<int64_t> clip =
        IntegerIn(p["clip"], 0, static_cast<int64_t>(std::min(doc.audio->clips.size(), plan.audio.clips.size())) - 1);
    if (!clip) return Refuse(res, 400, "clip must be an audio clip of the timeline");
    const std::optional<int64_t> columns = IntegerIn(p["columns"], 1, kMaxColumns);
    if (!columns) return Refuse(res, 400, "columns must be from 1 to 4096");
    const auto index = static_cast<size_t>(*clip);
    const auto key = std::make_pair(index, *columns);
    std::lock_guard<std::mutex> media(media_mutex);
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (auto it = l->waves.find(key); it != l->waves.end()) return res.set_content(it->second, "application/json");
    }
    std::string body;
    try {
        SessionOptions options{{}, true, false, false, {}};
        // The clip at the timeline's own rate and channels, as it plays there.
        options.output.sample_rate_hz = l->facts.rate;
        options.output.channels = l->facts.channels;
        Loaded one{ClipAlone(doc, false, index), {}};
        const std::unique_ptr<Session> s = Session::Open(std::move(one), options);
        const AudioClipPlan& c = plan.audio.clips[index];
        const double from = c.start_s, to = std::min(c.end_s, s->DurationSeconds());
        const size_t total = s->SampleCount(from, to);
        WaveformSummary summary(static_cast<int32_t>(*columns),
                                static_cast<int64_t>(total) / std::max(1, s->Channels()), s->Channels());
        // A second at a time: a long clip costs time, not memory.
        for (double at = from; at < to; at += 1.0)
            summary.Add(s->Samples(at, std::min(to, at + 1.0)).data(), s->SampleCount(at, std::min(to, at + 1.0)));
        body = json{{"clip", index}, {"from", from}, {"to", to}, {"min", summary.Min()}, {"max", summary.Max()}}.dump();
    } catch (const std::exception& e) {
        return Refuse(res, 404, std::string("the clip's sound cannot be read: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(l->mutex);
    if (l->waves.size() >= kMaxWaveforms) l->waves.clear();
    l->waves[key] = body;
    res.set_content(body, "application/json");
}

void PreviewServer::Impl::Serve(const Request& req, Response& res) {
    if (!Allowed(req, res)) return;
    // The page's three files, from memory: no request reaches the file system.
    if (req.path == "/") {
        std::string html(PageFile("index.html"));
        for (size_t at; (at = html.find("@TOKEN@")) != std::string::npos;) html.replace(at, 7, token);
        return res.set_content(html, "text/html; charset=utf-8");
    }
    if (req.path == "/page.js")
        return res.set_content(std::string(PageFile("page.js")), "text/javascript; charset=utf-8");
    if (req.path == "/page.css") return res.set_content(std::string(PageFile("page.css")), "text/css; charset=utf-8");
    if (req.path == "/model") {
        std::map<std::string, std::string> p;
        if (!TakeParams(req, res, {"v"}, &p)) return;
        const std::optional<int64_t> v = IntegerIn(p["v"], 0, kMaxSequence);
        if (!v) return Refuse(res, 400, "v must be a whole number from 0 to 2^53");
        std::lock_guard<std::mutex> lock(state_mutex);
        if (static_cast<uint64_t>(*v) == version) {
            res.status = 204;  // nothing new
            return;
        }
        return res.set_content(model, "application/json");
    }
    if (req.path == "/frame") return Frame(req, res);
    if (req.path == "/audio") return Audio(req, res);
    if (req.path == "/thumb") return Thumbnail(req, res);
    if (req.path == "/wave") return Waveform(req, res);
    Refuse(res, 404, "no such page");
}

namespace {

MHD_Result CollectParam(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::multimap<std::string, std::string>*>(cls)->emplace(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Every header on every answer; no Access-Control-* header anywhere, so
// other origins get no way in.
constexpr std::pair<const char*, const char*> kHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};

}  // namespace

// libmicrohttpd's handler: the request's head is all there is (GET has no
// body, and a body is refused), so each request is answered at once.
MHD_Result PreviewServer::Impl::Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                       const char*, const char*, size_t* upload_size, void**) {
    auto* m = static_cast<PreviewServer::Impl*>(cls);
    Request req;
    req.path = url ? url : "";
    req.method = method ? method : "";
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    req.host = host ? host : "";
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectParam, &req.params);
    Response res;
    try {
        if (*upload_size != 0) {
            Refuse(res, 413, "no request here has a body");
        } else {
            m->Serve(req, res);
        }
    } catch (const std::exception& e) {
        Refuse(res, 500, e.what());
    }
    MHD_Response* r =
        MHD_create_response_from_buffer(res.body.size(), const_cast<char*>(res.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    for (const auto& [name, value] : kHeaders) MHD_add_response_header(r, name, value);
    if (!res.type.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.type.c_str());
    for (const auto& [name, value] : res.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), r);
    MHD_destroy_response(r);
    return queued;
}

PreviewServer::PreviewServer(PreviewOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& m = *impl_;
    if (m.options.port < 0 || m.options.port > 65535) throw std::runtime_error("no such port");
    m.Load();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m.options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fixed pool of threads, a bound on the connections and on what each
    // may send before its request is whole: 431 past it.
    m.daemon =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &Impl::Answer, &m,
                         MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE,
                         static_cast<unsigned>(std::clamp(m.options.threads, 1, 64)), MHD_OPTION_CONNECTION_LIMIT,
                         kMaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
                         MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeout_s, MHD_OPTION_END);
    if (!m.daemon) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m.options.port));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m.daemon, MHD_DAEMON_INFO_BIND_PORT);
    m.port = info ? info->port : m.options.port;
}

PreviewServer::~PreviewServer() {
    Stop();
    if (impl_->watcher.joinable()) impl_->watcher.join();
    if (impl_->prefetcher.joinable()) impl_->prefetcher.join();
    if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
}

int PreviewServer::Port() const { return impl_->port; }

std::string PreviewServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void PreviewServer::Run() {
    Impl& m = *impl_;
    m.watcher = std::thread([&m] { m.Watch(); });
    m.prefetcher = std::thread([&m] { m.Prefetch(); });
    {
        std::unique_lock<std::mutex> lock(m.watch_mutex);
        m.stopped.wait(lock, [&] { return m.stopping.load(); });
    }
    MHD_stop_daemon(m.daemon);
    m.daemon = nullptr;
    if (m.watcher.joinable()) m.watcher.join();
    if (m.prefetcher.joinable()) m.prefetcher.join();
}

void PreviewServer::Stop() {
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.watch_mutex);
        m.stopping = true;
    }
    m.watch_wake.notify_all();
    m.stopped.notify_all();
    { std::lock_guard<std::mutex> lock(m.ahead_mutex); }
    m.ahead_wake.notify_all();
}

}  // namespace tavlo::preview
