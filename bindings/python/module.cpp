// The Python module `tavlo`: timeline documents opened, looked at and
// rendered from Python, on compose::Session.
#include <memory>
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "errors.h"
#include "timeline.h"

namespace py = pybind11;
using namespace pybind11::literals;
using tavlo::python::FrameIterator;
using tavlo::python::OpenArguments;
using tavlo::python::RenderArguments;
using tavlo::python::Timeline;

namespace {

// Becomes the module's __doc__. The raw string reaches help() with its spaces and line breaks as
// they stand, and the sequence of a closing parenthesis and a double quote would end it early.
constexpr const char* kModuleDoc = R"(Media timelines: open, look at and render them.

A timeline is a timeline file (JSON) or an OpenTimelineIO edit (.otio, an
.otiod folder or an .otioz bundle). Open one with tavlo.open(); ask it for
the picture at a time (numpy arrays), the samples between two times, its
plan, and render it to WAV, Y4M, MP4, Matroska or QuickTime:

    import tavlo
    with tavlo.open("edit.otio", media_root="/mnt/media") as tl:
        rgb = tl.frame(2.5)                   # H x W x 3 uint8
        pcm = tl.samples(2.5, 3.0)            # frames x channels int16
        tl.render("edit.mp4", jobs=4, progress=lambda done, total: print(done, total))

Pictures and samples are exactly those a render of the same range writes.
Times are seconds, a frame is one picture, a sample frame holds one int16
per channel. Errors are tavlo.Error and its subclasses InvalidTimelineError,
InvalidRequestError (also a ValueError) and CancelledError.
)";

// Shown for tavlo.open() only; the Timeline constructor just points there. Nothing ties this text
// to the code, so a keyword added, renamed or given another default in open_keywords has to be
// changed here by hand.
constexpr const char* kOpenDoc = R"(Opens a timeline file or an OpenTimelineIO edit.

Args:
    path: the file, str or os.PathLike.
    media_root: a folder, or a list of folders, where media that is not where
        the edit says is looked for, by the trailing parts of its path and
        then by its name.
    media_map: a dict {FROM: TO}: media paths starting with FROM are read as
        starting with TO (tried in order; a list of (FROM, TO) pairs also).
    audio: open the sound (when the timeline has any).
    video: open the picture (when the timeline has any).
    resampler: "band-limited" (FFmpeg's resampler, the default) or "linear"
        (the timeline's own converter), as a render's --resampler.
    size: (width, height) of the pictures, over the timeline's own.
    frame_rate: frames per second over the timeline's own: a number, a
        fractions.Fraction or a str such as "30000/1001".
    sample_rate, channels: the sound's format over the timeline's own.
    loudness: bring the whole mix to this integrated loudness (LUFS, -70 to
        0; EBU R128), over the timeline's own "audio.loudness": measured once,
        then one gain; samples() and render() carry it.
    true_peak: the true peak (dBTP, -30 to 0; default -1) that gain may not
        pass.

Returns a Timeline, a context manager that closes it.

Raises:
    InvalidTimelineError: the file, its media or its composition has
        problems; .problems lists all of them.
    TypeError, ValueError: arguments of the wrong kind or value.
)";

// A bit rate given as a whole number of bits per second or as ffmpeg's text ("5M").
std::string BitrateText(const py::object& value, const char* name) {
    // None and an empty str give the same result, the empty text that the settings start from when
    // no bit rate is named.
    if (value.is_none()) return "";
    // Python's bool is a subclass of int, so this test has to come before the next one: without it
    // bitrate=True would pass as the text "1".
    if (py::isinstance<py::bool_>(value)) throw py::type_error(std::string(name) + " takes an int or a str");
    // 5_000_000 becomes "5000000". An int too large for a long long makes the cast throw instead
    // of wrapping round.
    if (py::isinstance<py::int_>(value)) return std::to_string(value.cast<long long>());
    // A str passes through as it is; whether "5M" or any other text is a usable rate is not
    // decided here.
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // A float ends here too: 5e6 is refused although 5_000_000 is taken.
    throw py::type_error(std::string(name) + " takes an int (bits per second) or a str such as \"5M\"");
}

}  // namespace

// Runs once, on import, and the order matters. The exceptions come before anything that can raise
// them, FrameIterator is registered before the Timeline whose methods hand it out, and open()
// comes last because it returns a Timeline. pybind11 writes a function's signature when it is
// defined, and a type not registered by then shows up under its C++ name. An exception thrown here
// makes the import fail.
PYBIND11_MODULE(tavlo, m) {
    m.doc() = kModuleDoc;
    m.attr("__version__") = TAVLO_VERSION;
    // Now rather than at the first picture, which would take the 50 ms or so
    // of numpy's import; and a module without numpy fails here, plainly.
    py::module_::import("numpy");
    // Puts Error and its subclasses into the module, so that scripts can catch tavlo.Error, and
    // registers the translator that the bindings below rely on to turn library errors into them.
    tavlo::python::AddErrors(m);

    // There is no py::init, so Python code cannot construct one and gets it from a timeline only.
    // Returning the iterator by reference from __iter__ makes pybind11 look up the Python object
    // that already wraps this address, so iter(it) is it, and a loop left early can be taken up
    // again where it stopped.
    py::class_<FrameIterator>(m, "FrameIterator", R"(Pictures of a timeline in order, from Timeline.frames()
or iter(timeline). Each step decodes on from the previous picture; a seek
happens only at the start (or after another call moved the timeline).)")
        .def(
            "__iter__", [](FrameIterator& it) -> FrameIterator& { return it; }, py::return_value_policy::reference,
            "Returns the iterator itself.")
        .def("__next__", &FrameIterator::Next,
             "The next picture (an array, or a tuple Y, U, V for yuv420p); StopIteration at the end.")
        .def_property_readonly("index", &FrameIterator::Index, "The frame index of the picture that comes next.");

    // tavlo.open() and tavlo.Timeline() take the same words: written once.
    const auto open = [](py::object path, py::object media_root, py::object media_map, bool audio, bool video,
                         std::string resampler, py::object size, py::object frame_rate, py::object sample_rate,
                         py::object channels, py::object loudness, py::object true_peak) {
        // The braces fill OpenArguments by position, so the order here must follow its fields.
        // Many of them are plain py::object, and swapping two, say size and frame_rate, would
        // still compile. Those objects go on unconverted: checking what a size or a rate may be is
        // left to Timeline. The unique_ptr passes ownership of the new timeline to the Python
        // object.
        return std::make_unique<Timeline>(
            OpenArguments{std::move(path), std::move(media_root), std::move(media_map), audio, video,
                          std::move(resampler), std::move(size), std::move(frame_rate), std::move(sample_rate),
                          std::move(channels), std::move(loudness), std::move(true_peak)});
    };
    // Names are matched to the lambda's parameters by position: twelve names for twelve
    // parameters, with kw_only as a marker that takes no place of its own. Everything after path
    // must be given by keyword, so later additions cannot shift the meaning of positional calls. A
    // None default lets Timeline tell a setting that was left out from one that was given.
    const auto open_keywords = std::make_tuple(
        "path"_a, py::kw_only(), "media_root"_a = py::none(), "media_map"_a = py::none(), "audio"_a = true,
        "video"_a = true, "resampler"_a = "band-limited", "size"_a = py::none(), "frame_rate"_a = py::none(),
        "sample_rate"_a = py::none(), "channels"_a = py::none(), "loudness"_a = py::none(), "true_peak"_a = py::none());

    // Held in a variable, unlike FrameIterator, because the constructor is added through
    // std::apply before the chain of the other members starts.
    py::class_<Timeline> timeline(m, "Timeline", R"(An open timeline (see tavlo.open()).

A Timeline may be used from several threads; calls on one timeline take turns,
and each releases the GIL while it decodes or renders. After close() every
call raises InvalidRequestError.)");
    // std::apply spreads the tuple into separate arguments, as def() takes its keywords one by
    // one. py::init wraps the same lambda that the module's open() uses, so the two ways of
    // opening cannot drift apart.
    std::apply([&](const auto&... keywords) { timeline.def(py::init(open), keywords..., "The same as tavlo.open()."); },
               open_keywords);
    // No binding in this chain has a call guard, so each one starts and ends holding the GIL;
    // releasing it during long work is up to Timeline's methods. path goes through os.fsdecode as
    // bytes, which gives a str that Python's file functions turn back into the same bytes.
    // __bool__ is needed because Python otherwise takes truth from __len__: an open timeline with
    // sound only has length 0 and would fail a test such as "if tl:".
    timeline
        .def_property_readonly(
            "path", [](const Timeline& t) { return py::module_::import("os").attr("fsdecode")(py::bytes(t.Path())); },
            "The file as given to open() (a str).")
        .def_property_readonly("closed", &Timeline::IsClosed, "True after close().")
        .def_property_readonly("problems", &Timeline::Problems,
                               "An empty list: a timeline that opened has none (a failed open raises "
                               "InvalidTimelineError with them).")
        .def_property_readonly("notes", &Timeline::Notes,
                               "What plays otherwise than an editor shows it (OpenTimelineIO: transitions "
                               "played as cuts, effects left out, relinked media, ...): records "
                               "{\"file\", \"line\", \"field\", \"message\", \"hint\"}.")
        .def_property_readonly(
            "duration", [](const Timeline& t) { return t.Facts().duration_s; }, "The length in seconds.")
        .def_property_readonly(
            "has_audio", [](const Timeline& t) { return t.Facts().has_audio; },
            "True when the timeline's sound is open.")
        .def_property_readonly(
            "has_video", [](const Timeline& t) { return t.Facts().has_video; },
            "True when the timeline's picture is open.")
        .def_property_readonly(
            "frame_rate",
            [](const Timeline& t) -> py::object {
                // Depends on the picture being open, not on what the document contains, so a
                // timeline opened with video=False gives None. The casts to py::object give both
                // branches of the conditional one type.
                return t.Facts().has_video ? py::float_(t.Facts().frame_rate) : py::object(py::none());
            },
            "Frames per second (a float), or None without picture.")
        .def_property_readonly("size", &Timeline::Size, "(width, height) in pixels, or None without picture.")
        .def_property_readonly(
            "sample_rate",
            [](const Timeline& t) -> py::object {
                return t.Facts().has_audio ? py::int_(t.Facts().sample_rate) : py::object(py::none());
            },
            "Sample frames per second, or None without sound.")
        .def_property_readonly(
            "channels",
            [](const Timeline& t) -> py::object {
                return t.Facts().has_audio ? py::int_(t.Facts().channels) : py::object(py::none());
            },
            "Channels of the sound, or None without sound.")
        .def_property_readonly(
            "frame_count", [](const Timeline& t) { return t.Facts().frame_count; },
            "Pictures from 0 to the end of the timeline (black after the video's own end); "
            "0 without picture.")
        .def(
            "__len__", [](const Timeline& t) { return t.Facts().frame_count; }, "The frame count.")
        .def(
            "__bool__", [](const Timeline&) { return true; },
            "True, also for a timeline without pictures (whose len() is 0).")
        .def("plan", &Timeline::Plan, R"(Where every clip lands, as plain dicts and lists.

{"audio": {"rate", "channels", "duration", "samples", "clips": [...], "gaps",
"overlaps", ...}, "video": {"width", "height", "frame_rate", "frames",
"clips": [...], ...}, "problems": [...]}: each clip's start, end, used span
of its source (trim_from, trim_to), samples or frames, stretch, conversions,
and for video the frames it shows ("shown_from", "shown_to", "held_from").
The same as `tavlo plan --json`.)")
        .def("loudness", &Timeline::Loudness, R"(The loudness of the mix over the whole timeline (EBU R128).

{"integrated": LUFS, "range": LU, "true_peak": dBTP, "seconds": the length
measured, "gain": None, or for a loudness target {"target", "true_peak_ceiling",
"gain_db", "reached", "limited"}}; None for minus infinity (silence). It
decodes and mixes the whole sound once; the same document and media are
remembered for the process. Raises InvalidRequestError without sound.)")
        .def("frame", &Timeline::Frame, "time"_a, py::kw_only(), "format"_a = "rgb24",
             R"(The picture at `time` seconds (0 <= time < duration), as a render
from that time shows it.

format "rgb24" (default): a numpy array height x width x 3, uint8, RGB
(BT.601 limited range converted to full). format "yuv420p": a tuple (Y, U, V)
of 2-D uint8 arrays, Y height x width, U and V (height + 1) // 2 x
(width + 1) // 2: the render's own bytes.

Raises InvalidRequestError without picture or for a time outside the timeline.)")
        .def("frame_at_index", &Timeline::FrameAtIndex, "index"_a, py::kw_only(), "format"_a = "rgb24",
             R"(The picture of frame `index` (negative counts from the end), as frame()
gives it. Raises IndexError outside 0 to frame_count - 1.)")
        .def(
            "__getitem__", [](Timeline& t, int64_t index) { return t.FrameAtIndex(index, "rgb24"); }, "index"_a,
            "timeline[i]: frame_at_index(i) in RGB.")
        .def("frames", &Timeline::Frames, "start"_a = py::none(), "end"_a = py::none(), py::kw_only(),
             "format"_a = "rgb24", R"(An iterator over the pictures from `start` seconds to `end` seconds
(default: the whole timeline), each as frame() gives it. The frames are those
a render of the same range to Y4M writes: from the frame `start` falls on
to the one before the frame `end` falls on. It steps from picture to
picture, which costs what playing costs; a seek happens only at the start.)")
        .def(
            "__iter__", [](Timeline& t) { return t.Frames(std::nullopt, std::nullopt, "rgb24"); },
            "iter(timeline): frames() in RGB from the start.")
        .def("samples", &Timeline::Samples, "start"_a, "end"_a, R"(The sound from `start` to `end` seconds,
exactly as a render of that range to WAV writes it: a numpy int16 array of
shape (sample frames, channels), silence past the end of the sound.

Raises InvalidRequestError without sound or unless 0 <= start < end.)")
        .def(
            "render",
            [](Timeline& t, py::object output, int32_t jobs, py::object progress, std::optional<double> start,
               std::optional<double> from_, std::optional<double> end, std::optional<double> to,
               std::optional<std::string> format, std::optional<std::string> video_codec, int32_t threads, bool segment,
               bool skip_failed_clips, std::optional<std::string> preset_name, std::optional<int32_t> crf,
               py::object bitrate, std::optional<std::string> preset, std::optional<int32_t> keyframe_interval,
               std::optional<std::string> pixel_format, std::optional<std::string> audio_codec,
               py::object audio_bitrate) {
                // Tests whether each was given, not its value: start=0.0 with from_=0.0 is refused
                // as well. The underscore is there because from is a Python keyword.
                if (start && from_) throw py::type_error("render() takes start= or from_=, not both");
                if (end && to) throw py::type_error("render() takes end= or to=, not both");
                RenderArguments a;
                a.output = std::move(output);
                a.jobs = jobs;
                a.progress = std::move(progress);
                // An optional holding 0.0 still counts as given, so start=0.0 is used and does not
                // fall through to from_. With from_=2.0 alone the start is 2.0, and with neither
                // it stays empty.
                a.start = start ? start : from_;
                a.end = end ? end : to;
                // Empty text stands for a setting not given, here and for the texts below, so
                // format="" means the same as None and leaves the choice to the output's
                // extension.
                a.format = format.value_or("");
                // A reference, not a copy: what is written through e lands in the arguments that
                // Render receives.
                tavlo::compose::EncoderSettings& e = a.encoding;
                e.video_codec = video_codec.value_or("");
                // Not to be confused with preset below: this one names a whole set of settings
                // such as "web", the other is the encoder's own speed preset.
                e.preset_name = preset_name.value_or("");
                // Stays an optional, as the key frame interval does, because 0 is a real value:
                // crf=0 asks for the best quality and must differ from no crf at all.
                e.crf = crf;
                // The second argument is the keyword as the caller wrote it, so that the TypeError
                // names the right one of the two bit rates.
                e.bitrate = BitrateText(bitrate, "bitrate");
                e.preset = preset.value_or("");
                e.keyframe_interval_frames = keyframe_interval;
                e.pixel_format = pixel_format.value_or("");
                e.audio_codec = audio_codec.value_or("");
                e.audio_bitrate = BitrateText(audio_bitrate, "audio_bitrate");
                a.threads = threads;
                a.segment = segment;
                a.skip_failed_clips = skip_failed_clips;
                // The arguments hold Python objects, the output and the progress callback, and
                // live until this lambda returns. Their references are therefore dropped after
                // Render is done and with the GIL held.
                return t.Render(a);
            },
            "output"_a, py::kw_only(), "jobs"_a = 1, "progress"_a = py::none(), "start"_a = py::none(),
            "from_"_a = py::none(), "end"_a = py::none(), "to"_a = py::none(), "format"_a = py::none(),
            "video_codec"_a = py::none(), "threads"_a = 0, "segment"_a = false, "skip_failed_clips"_a = false,
            "preset_name"_a = py::none(), "crf"_a = py::none(), "bitrate"_a = py::none(), "preset"_a = py::none(),
            "keyframe_interval"_a = py::none(), "pixel_format"_a = py::none(), "audio_codec"_a = py::none(),
            "audio_bitrate"_a = py::none(),
            R"(Renders the timeline (or the range start to end seconds) to `output`.

Args:
    output: a file name (str or os.PathLike), or "-" for standard output
        (WAV or Y4M); the format follows its extension: .wav (the sound),
        .y4m (the picture), .mp4, .mkv, .mov (both, H.264 or MPEG-4 and AAC).
    jobs: pieces rendered at once on threads, joined in order (a WAV or Y4M
        is byte for byte the single render's).
    progress: called as progress(done_s, total_s) on this thread, at the
        start, about every 50 ms and at the end; returning False stops the
        render (CancelledError). An exception it raises, and Ctrl-C
        (KeyboardInterrupt), stop it too and propagate.
    start, end (or from_, to): the range in seconds.
    format: "wav", "y4m", "mp4", "mkv", "mov" or "webm", over the extension.
    video_codec: "h264" (the default where available; "vp9" in .webm),
        "hevc", "prores", "vp9", "av1" or "mpeg4".
    preset_name: "web", "archive" or "edit", a named set of the encoder
        settings; those given here override what it sets.
    crf: constant quality (0 best; to 51 for H.264 and HEVC, 63 for VP9
        and AV1); bitrate: bits per second instead (5_000_000 or "5M").
    preset: the encoder's speed preset ("veryfast"; VP9 "0"-"8", AV1
        "0"-"13"; ProRes: its profile, "hq").
    keyframe_interval: frames between key frames (default: 2 s).
    pixel_format: "yuv420p" (default), "yuv420p10le", "yuv422p",
        "yuv422p10le", "yuv444p" or "yuv444p10le", as the codec takes it.
    audio_codec: "aac" (default; "opus" in .webm), "opus", "flac" or
        "pcm"; audio_bitrate: 192_000 or "192k" (AAC, Opus).
    threads: the encoders' and decoders' threads, shared out among the jobs;
        0: one a core.
    segment: write a piece that `tavlo join` puts together with others.
    skip_failed_clips: leave out a clip that cannot be opened instead of
        failing; it is named in the result's "clips_left_out".

Nothing appears under the output's name unless the render completes.
Returns {"output", "start", "end", "jobs", "clips_left_out", "video_codec",
"audio_codec"}.

Raises InvalidTimelineError (the timeline cannot make that output),
InvalidRequestError (settings or output: a combination the container or
codec cannot take is refused before anything is rendered), CancelledError, tavlo.Error
(rendering failed).)")
        .def_property_readonly("clip_failures", &Timeline::ClipFailures,
                               "The clips that failed to open so far while pictures or samples were asked "
                               "for, each as \"FIELD (PATH) could not be opened: REASON\", oldest first.")
        .def("close", &Timeline::Close,
             "Closes the decoders and removes the timeline's private files; a render still running "
             "on another thread finishes first. Closing twice does nothing.")
        .def(
            "__enter__",
            [](Timeline& t) -> Timeline& {
                // Called for its check, with the result dropped: on a closed timeline it raises
                // InvalidRequestError, so a with statement fails on entry and not somewhere inside
                // its block.
                t.Facts();
                // With the reference policy the name after "as" is bound to the same Python
                // object, not to a second wrapper or a copy.
                return t;
            },
            py::return_value_policy::reference, "Returns the timeline itself.")
        .def(
            "__exit__",
            [](Timeline& t, py::args) {
                // Runs however the block ended. The three values Python passes, the exception's
                // type, value and traceback, are taken as py::args and ignored.
                t.Close();
                // False lets an exception from the block carry on to the caller; True would
                // swallow it.
                return false;
            },
            "Closes the timeline.")
        .def("__repr__", &Timeline::Repr, "The file, duration and formats.");

    // The same lambda and keywords as the constructor, this time as a plain function. pybind11
    // takes over the returned unique_ptr, so tavlo.open() gives an ordinary Timeline that Python
    // owns and destroys.
    std::apply([&](const auto&... keywords) { m.def("open", open, keywords..., kOpenDoc); }, open_keywords);
}
