#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <ext/main/output_log.h>
#include <ext/main/runtime.h>
#include <ext/behaviors/light/behavior.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include <zy/engine/asset/settings.h>
#include <zy/utils/http/http.h>
#include <zy/engine/graph/settings.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>
#include <zy/utils/userdata/pointered.h>

namespace {
	using ext::configuration::at;
	using ext::configuration::readBoolean;
	using ext::configuration::readNumber;
	using ext::configuration::readString;

	// "auto" becomes the display's refresh rate (times `factor`) when the host wrote one; the
	// document keeps the number, so a later application reads it as configured.
	bool resolveAutomaticRate(ext::json::Value& key, const ext::json::Value& document, double factor) {
		if (!key.is_string() || key.get_ref<const std::string&>() != "auto") return false;
		const auto& refresh = at(document, {"window", "refresh rate"});
		if (!refresh.is_number()) return false;
		key = refresh.get<double>() * factor;
		return true;
	}

	// A member to write into: created along the way only where objects already lead there.
	ext::json::Value* member(ext::json::Value& document, std::initializer_list<std::string_view> keys) {
		ext::json::Value* at = &document;
		for (auto key : keys) {
			if (!at->is_object()) return nullptr;
			auto it = at->find(std::string_view(key));
			if (it == at->end()) return nullptr;
			at = &static_cast<ext::json::Value&>(*it);
		}
		return at;
	}

	// Each thread is made on its first use and its record kept from the start: far more than
	// the processors only wait on each other, and a count in the billions cannot be held.
	// `given` is the count as the configuration gave it, which may be past what `count` holds.
	void atMostFourPerProcessor(const char* key, std::int32_t& count, const std::string& given) {
		const auto most = static_cast<std::int64_t>(std::max<std::uint32_t>(ext::configuration::hardwareConcurrency(), 1)) * 4;
		if (count <= most) return;
		ZY_LOG_WARNING("engine.threads.{} {} is more than {} (four per processor); {} are used", key, given, most, most);
		count = static_cast<std::int32_t>(most);
	}

	// A thread count given as a number; one below 0 counts nothing, and the count stays as it was.
	bool readThreadCount(const char* key, const ext::json::Value& value, std::int32_t& count) {
		std::int32_t asked = 0;
		if (!readNumber(value, asked)) return false;
		if (asked < 0) {
			ZY_LOG_WARNING("engine.threads.{} {} is below 0; {} are used", key, ext::json::printable(value), count);
			return true;
		}
		atMostFourPerProcessor(key, asked, ext::json::printable(value));
		count = asked;
		return true;
	}

	void applyLimiters(ext::json::Value& document) {
		ext::json::Value* framerate = member(document, {"engine", "limiters", "framerate"});
		if (framerate && resolveAutomaticRate(*framerate, document, 1.0))
			ZY_LOG_DEBUG("Setting framerate cap to {}", framerate->get<double>());
		ext::runtime::times.limiter = framerate ? ext::configuration::period(*framerate) : 0.0f;
		ZY_LOG_DEBUG("Limiter set to {} ms", ext::runtime::times.limiter * 1000.0f);

		zy::time::clamp = ext::configuration::period(at(document, {"engine", "limiters", "deltaTime"}));

		ext::json::Value* threads = member(document, {"engine", "threads", "frame limiter"});
		if (threads && resolveAutomaticRate(*threads, document, 2.0))
			ZY_LOG_DEBUG("Setting thread frame limiter to {}", threads->get<double>());
		zy::thread::limiter = threads ? ext::configuration::period(*threads) : 0.0f;
		// Threads for asset loads, apart from the workers a frame waits for.
		if (readThreadCount("loaders", at(document, {"engine", "threads", "loaders"}), zy::thread::loaders))
			ZY_LOG_DEBUG("Using {} loader threads", zy::thread::loaders);

		ext::json::Value* workers = member(document, {"engine", "threads", "workers"});
		if (!workers) return;
		if (workers->is_string() && workers->get_ref<const std::string&>() == "auto") {
			zy::thread::workers = ext::configuration::automaticWorkers(ext::configuration::hardwareConcurrency());
			*workers = zy::thread::workers;
			atMostFourPerProcessor("workers", zy::thread::workers, std::to_string(zy::thread::workers));
		} else if (!readThreadCount("workers", *workers, zy::thread::workers)) {
			return;
		}
		ZY_LOG_DEBUG("Using {} worker threads", zy::thread::workers);
	}

	// Each stream buffer is allocated whenever a stream refills.
	constexpr std::uint64_t largestStreamBuffer = 1u << 20;

	void applyAudio(const ext::json::Value& audio) {
		readBoolean(at(audio, {"mute"}), zy::audio::muted);
		readBoolean(at(audio, {"streams by default"}), zy::audio::streamsByDefault);
		const auto& size = at(audio, {"buffers", "size"});
		if (readNumber(size, zy::audio::bufferSize) && zy::audio::bufferSize > largestStreamBuffer) {
			ZY_LOG_WARNING("engine.audio.buffers.size {} is more than {} bytes; {} are used", ext::json::printable(size), largestStreamBuffer,
				largestStreamBuffer);
			zy::audio::bufferSize = largestStreamBuffer;
		}
		readNumber(at(audio, {"buffers", "count"}), zy::audio::buffers);
		const auto& volumes = at(audio, {"volumes"});
		if (!volumes.is_object()) return;
		readNumber(at(volumes, {"bgm"}), zy::audio::volumes::bgm);
		readNumber(at(volumes, {"sfx"}), zy::audio::volumes::sfx);
		readNumber(at(volumes, {"voice"}), zy::audio::volumes::voice);
	}

	// "an array", "a number", "null": what a value is, inside a sentence.
	std::string describedKind(const ext::json::Value& value) {
		if (value.is_null()) return "null";
		return fmt::format("{} {}", value.is_array() || value.is_object() ? "an" : "a", value.type_name());
	}

	// The physics debug lines. A developer switches them on by hand: a value of another kind, or a
	// rate or width that is not a positive number, is said and leaves its setting as it was.
	void applyDebugDraw(const ext::json::Value& debugDraw) {
		namespace dd = ext::reactphysics::debugDraw;
		const auto refused = [](const char* key, const ext::json::Value& value, const char* expected) {
			ZY_LOG_WARNING("engine.ext.reactphysics.debug draw.{} holds {} where {} is expected; it stays as it was", key,
				describedKind(value), expected);
		};
		if (debugDraw.is_null()) return;
		if (!debugDraw.is_object()) {
			ZY_LOG_WARNING("engine.ext.reactphysics.debug draw holds {} where an object is expected; ignored", describedKind(debugDraw));
			return;
		}
		const auto& enabled = at(debugDraw, {"enabled"});
		if (!readBoolean(enabled, dd::enabled) && !enabled.is_null()) refused("enabled", enabled, "true or false");
		const auto& layer = at(debugDraw, {"layer"});
		if (!readString(layer, dd::layer) && !layer.is_null()) refused("layer", layer, "a render mode's name");
		const auto positive = [&](const char* key, float& setting, const char* meaning) {
			const auto& value = at(debugDraw, {key});
			float number = 0;
			if (!readNumber(value, number)) {
				if (!value.is_null()) refused(key, value, "a number");
			} else if (!(number > 0) || !std::isfinite(number)) {
				ZY_LOG_WARNING("engine.ext.reactphysics.debug draw.{} is {}, but {} must be above 0; it stays {}", key, value.dump(), meaning, setting);
			} else {
				setting = number;
			}
		};
		positive("rate", dd::rate, "the seconds between refreshes");
		positive("line width", dd::lineWidth, "a width");
	}

	void applyPhysics(const ext::json::Value& physics) {
		namespace rp = ext::reactphysics;
		// A step below a microsecond is lost against a frame's time in the single-precision
		// accumulator, and the frame would run steps without end.
		const auto& timescale = at(physics, {"timescale"});
		double seconds = 0;
		if (readNumber(timescale, seconds)) {
			if (std::isfinite(seconds) && seconds >= rp::minimumTimescale) rp::timescale = static_cast<float>(seconds);
			else ZY_LOG_WARNING("engine.ext.reactphysics.timescale is {}, but a step must last at least {} s; it stays {}", timescale.dump(),
				rp::minimumTimescale, rp::timescale);
		}
		readBoolean(at(physics, {"interpolate"}), rp::interpolate);
		readBoolean(at(physics, {"shared"}), rp::shared);
		readBoolean(at(physics, {"global storage"}), rp::globalStorage);
		const auto& maxSteps = at(physics, {"max steps"});
		if (maxSteps.is_number()) {
			const double steps = maxSteps.get<double>();
			if (steps >= 1) {
				readNumber(maxSteps, rp::maxSteps);
				// Steps far past a frame's worth would hold the frame up for as long as they take.
				if (rp::maxSteps > rp::mostSteps) {
					ZY_LOG_WARNING("engine.ext.reactphysics.max steps {} is more than {}; {} are used", ext::json::printable(maxSteps),
						rp::mostSteps, rp::mostSteps);
					rp::maxSteps = rp::mostSteps;
				}
			} else {
				ZY_LOG_WARNING("engine.ext.reactphysics.max steps is {}, but a frame must be allowed at least one step; it stays {}", maxSteps.dump(),
					rp::maxSteps);
			}
		}
		const auto& mode = at(physics, {"gravity", "mode"});
		if (mode.is_string()) {
			const auto name = zy::string::lowercase(mode.get<std::string>());
			if (name == "default") rp::gravity::mode = rp::gravity::DEFAULT;
			else if (name == "per-object") rp::gravity::mode = rp::gravity::PER_OBJECT;
			else if (name == "universal") rp::gravity::mode = rp::gravity::UNIVERSAL;
			else ZY_LOG_WARNING("Invalid Gravity::Mode enum string specified: {}", name);
		}
		readNumber(at(physics, {"gravity", "constant"}), rp::gravity::constant);
		applyDebugDraw(at(physics, {"debug draw"}));
	}

	// The storage's buffers start with room for this many records and grow as more come: a buffer
	// of no element cannot be made, and a count below 0 is no count.
	void readInitialBufferElements(const ext::json::Value& value) {
		if (!value.is_number()) return;
		if (!(value.get<double>() >= 1)) {
			ZY_LOG_WARNING("engine.graph.initial buffer elements is {}, but a buffer holds at least one element; it stays {}", value.dump(),
				zy::graph::initialBufferElements);
			return;
		}
		readNumber(value, zy::graph::initialBufferElements);
	}

	// Lines each of the two log histories may keep: both are held in memory for the whole run.
	constexpr std::uint64_t mostLogLines = 65536;

	// Bounds on what outside data may make the engine do; a key that is not a number keeps the
	// current bound. The decompressed size, the decoded sound and the decoded assets are size
	// values like a memory pool's ("256 MiB").
	void applyLimits(const ext::json::Value& limits) {
		// A count below 0 is no count: taken as 0 it would refuse everything.
		const auto count = [&](const char* key) {
			const auto& value = at(limits, {key});
			if (!value.is_number()) return false;
			if (value.get<double>() < 0) {
				ZY_LOG_WARNING("engine.limits.{} is {}, but a limit cannot be below 0; it stays as it was", key, value.dump());
				return false;
			}
			return true;
		};
		auto bound = [&](const char* key, auto& setting) {
			using T = typename std::remove_reference_t<decltype(setting)>::value_type;
			T number{};
			if (count(key) && readNumber(at(limits, {key}), number)) setting.store(number);
		};
		bound("document values", ext::json::maxValues);
		bound("log lines", zy::io::logLines);
		if (zy::io::logLines.load() > mostLogLines) {
			ZY_LOG_WARNING("engine.limits.log lines {} is more than {}; {} are used", ext::json::printable(at(limits, {"log lines"})), mostLogLines,
				mostLogLines);
			zy::io::logLines.store(mostLogLines);
		}
		bound("image size", zy::Image::maxDimension);
		if (count("document children")) readNumber(at(limits, {"document children"}), zy::Entity::maxDocumentChildren);
		if (count("lights")) readNumber(at(limits, {"lights"}), ext::LightBehavior::maxLights);
		if (count("shadowed lights")) readNumber(at(limits, {"shadowed lights"}), ext::LightBehavior::maxShadowedLights);
		// A size that is not used (said by poolSize) keeps the bound; one of 0 bytes ("0 MiB" too)
		// is the bound of nothing.
		const auto size = [&](const char* key, std::atomic<std::uint64_t>& setting) {
			const auto& value = at(limits, {key});
			const auto bytes = ext::configuration::poolSize(value, std::string("engine.limits.") + key);
			const bool zero = value.is_string() && !zy::string::match(value.get<std::string>(), "/^0+ ?((?:K|M|G)?(?:i?B)?)$/").empty();
			if ((value.is_number() && value.get<double>() >= 0) || bytes > 0 || zero) setting.store(bytes);
		};
		size("decompressed size", ext::zlib::maxSize);
		size("decoded sound", zy::audio::maxDecodedBytes);
		size("decoded assets", zy::decoded::bound);
	}

	// Why the data root cannot be used; empty when it is a folder. The root is looked for under
	// the working directory, which a user starting the client from elsewhere is told.
	std::string missingRoot() {
		const std::string root = zy::io::dataRoot();
		struct stat info;
		const bool found = ::stat(root.c_str(), &info) == 0;
		if (found && S_ISDIR(info.st_mode)) return {};
		const std::string what = found ? "is not a folder"
			: errno == ENOENT || errno == ENOTDIR ? "does not exist"
			: std::string("cannot be reached (") + std::strerror(errno) + ")";
		const std::string name = root.size() > 1 && root.ends_with("/") ? root.substr(0, root.size() - 1) : root;
		if (name.starts_with("/")) return fmt::format("No data root: {} {}", name, what);
		std::error_code ec;
		const auto here = std::filesystem::current_path(ec);
		return fmt::format("No data root: {} is looked for under the working directory {}, and it {}", name, ec ? std::string("(unknown)") : here.string(), what);
	}

	// A number that gives no render scale, said once for each such value the configuration comes
	// to hold: the pass runs again on every change the console makes.
	void sayRefusedRenderScale(const ext::json::Value& size) {
		static std::string said;
		if (!ext::configuration::refusedRenderScale(size)) {
			said.clear();
			return;
		}
		const auto printable = ext::json::printable(size);
		if (printable == said) return;
		said = printable;
		ZY_LOG_WARNING("engine.ext.vulkan.framebuffer.size {} is no render scale (a number above 0): 1.000 is used", printable);
	}

	void applyRenderer(const ext::json::Value& vulkan) {
		namespace settings = ext::vulkan::settings;
		readBoolean(at(vulkan, {"validation", "messages"}), settings::validation::messages);
		readBoolean(at(vulkan, {"validation", "checkpoints"}), settings::validation::checkpoints);
		readBoolean(at(vulkan, {"experimental", "batch queue submissions"}), settings::experimental::batchQueueSubmissions);
		readBoolean(at(vulkan, {"invariant", "default stage buffers"}), settings::defaultStageBuffers);
		readBoolean(at(vulkan, {"invariant", "default defer buffer destroy"}), settings::defaultDeferBufferDestroy);

		// Every application starts over with immediate submission on the main thread; the frame
		// switches to what is asked for once a "Player" controls the scene.
		const auto& immediate = at(vulkan, {"invariant", "default command buffer immediate"});
		settings::defaultCommandBufferImmediate = true;
		ext::runtime::requestDeferredCommandBufferSubmit = immediate.is_boolean() && !immediate.get<bool>();
		const auto& dedicated = at(vulkan, {"experimental", "dedicated thread"});
		settings::experimental::dedicatedThread = false;
		ext::runtime::requestDedicatedRenderThread = dedicated.is_boolean() && dedicated.get<bool>();

		readBoolean(at(vulkan, {"invariant", "multithreaded recording"}), settings::invariant::multithreadedRecording);
		readBoolean(at(vulkan, {"invariant", "wait on render end"}), settings::invariant::waitOnRenderEnd);
		readBoolean(at(vulkan, {"invariant", "individual pipelines"}), settings::invariant::individualPipelines);

		sayRefusedRenderScale(at(ext::config, {"engine", "ext", "vulkan", "framebuffer", "size"}));
		// Before a scene made its main view there is none: the scene hands it the same scale.
		if (!ext::vulkan::hasRenderMode("", true)) return;
		auto* mode = ext::vulkan::getRenderMode("", true);
		if (!mode) return;
		mode->scale = ext::configuration::renderScale(ext::config);
		ZY_LOG_DEBUG("Geometry render scale: {:.3f}", mode->scale);
	}
}

bool ext::load() {
	ext::failure.clear();
	if (const auto missing = missingRoot(); !missing.empty()) {
		ext::failure = missing;
		return false;
	}
	// Before anything can fail: a run that cannot go on leaves its lines there too.
	ext::outputLog::open();
	const auto filename = zy::io::sanitize(zy::io::inRoot("config.json"), "");
	std::string reason;
	zy::Serializer document;
	// Read whole and decoded into several times its size: bound like any document read whole, by
	// the default bound, since its own engine.limits are not read yet.
	if (!document.readFromFile(filename, "", reason)) {
		ext::failure = fmt::format("The configuration {} cannot be read: {}", filename, reason);
		return false;
	}
	// Every setting is a member: a document of another kind would leave the run without a start
	// scene, and start everything before saying so.
	if (!document.is_object()) {
		ext::failure = fmt::format("The configuration {} is not a JSON object: it holds {}", filename, describedKind(document));
		return false;
	}
	ext::configuration::applyArguments(document, ext::arguments);
	const auto& start = at(document, {"engine", "scenes", "start"});
	if (start.is_null()) {
		ext::failure = fmt::format("No start scene: engine.scenes.start is not set in {}", filename);
		return false;
	}
	if (!start.is_string()) {
		ext::failure = fmt::format("No start scene: engine.scenes.start in {} holds {}, not a scene's name", filename, describedKind(start));
		return false;
	}
	ext::config = std::move(document);
	return true;
}

void ext::load(ext::json::Value& document) {
	auto& runtime = ext::runtime::config;
	const auto& engine = at(document, {"engine"});
	const auto& debug = at(engine, {"debug"});

	const auto& gc = at(debug, {"garbage collection"});
	readBoolean(at(gc, {"enabled"}), runtime.gcEnabled);
	readNumber(at(gc, {"every"}), runtime.gcEvery);
	readNumber(at(gc, {"mode"}), runtime.gcMode);
	readBoolean(at(gc, {"announce"}), runtime.gcAnnounce);
	readBoolean(at(engine, {"ext", "imgui", "enabled"}), runtime.imgui);
	readBoolean(at(debug, {"framerate", "print"}), runtime.printFramerate);
	readNumber(at(debug, {"framerate", "every"}), runtime.framerateEvery);

	readBoolean(at(engine, {"scenes", "meshes", "interleaved"}), zy::Mesh::defaultInterleaved);
	readBoolean(at(engine, {"scenes", "matrix", "reverseInfinite"}), zy::matrix::reverseInfiniteProjection);
	readInitialBufferElements(at(engine, {"graph", "initial buffer elements"}));
	readBoolean(at(engine, {"graph", "global storage"}), zy::graph::globalStorage);
	readNumber(at(engine, {"graph", "max image size"}), zy::graph::maxImageSize);
	readNumber(at(engine, {"graph", "max buffer size"}), zy::graph::maxBufferSize);
	readBoolean(at(debug, {"entity", "delete children on destroy"}), zy::Entity::deleteChildrenOnDestroy);
	readBoolean(at(debug, {"entity", "delete components on destroy"}), zy::Entity::deleteComponentsOnDestroy);
	if (readBoolean(at(debug, {"loader", "assert"}), zy::Entity::assertionLoad)) zy::asset::assertionLoad = zy::Entity::assertionLoad;
	readNumber(at(engine, {"http", "max body bytes"}), zy::http::settings::maxBodyBytes);
	readNumber(at(engine, {"http", "timeout"}), zy::http::settings::timeoutSeconds);
	readBoolean(at(debug, {"userdata", "auto destruct"}), zy::userdata::autoDestruct);
	readBoolean(at(debug, {"userdata", "auto validate"}), zy::userdata::autoValidate);
	readBoolean(at(debug, {"hooks", "defer lazy calls"}), zy::Entity::deferLazyCalls);
	readBoolean(at(debug, {"scene", "print task calls"}), zy::scene::printTaskCalls);

	applyLimiters(document);
	applyLimits(at(engine, {"limits"}));
	applyAudio(at(engine, {"audio"}));
	applyPhysics(at(engine, {"ext", "reactphysics"}));
	applyRenderer(at(engine, {"ext", "vulkan"}));
}
