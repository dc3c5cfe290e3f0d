#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <ext/main/runtime.h>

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
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/string/helpers.h>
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
	void atMostFourPerProcessor(const char* key, std::int32_t& count) {
		const auto most = static_cast<std::int64_t>(std::max<std::uint32_t>(ext::configuration::hardwareConcurrency(), 1)) * 4;
		if (count <= most) return;
		ZY_LOG_WARNING("engine.threads.{} {} is more than {} (four per processor); {} are used", key, count, most, most);
		count = static_cast<std::int32_t>(most);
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
		if (readNumber(at(document, {"engine", "threads", "loaders"}), zy::thread::loaders)) {
			atMostFourPerProcessor("loaders", zy::thread::loaders);
			ZY_LOG_DEBUG("Using {} loader threads", zy::thread::loaders);
		}

		ext::json::Value* workers = member(document, {"engine", "threads", "workers"});
		if (!workers) return;
		if (workers->is_string() && workers->get_ref<const std::string&>() == "auto") {
			zy::thread::workers = ext::configuration::automaticWorkers(ext::configuration::hardwareConcurrency());
			*workers = zy::thread::workers;
		} else if (!readNumber(*workers, zy::thread::workers)) {
			return;
		}
		atMostFourPerProcessor("workers", zy::thread::workers);
		ZY_LOG_DEBUG("Using {} worker threads", zy::thread::workers);
	}

	// Each stream buffer is allocated whenever a stream refills.
	constexpr std::uint64_t largestStreamBuffer = 1u << 20;

	void applyAudio(const ext::json::Value& audio) {
		readBoolean(at(audio, {"mute"}), zy::audio::muted);
		readBoolean(at(audio, {"streams by default"}), zy::audio::streamsByDefault);
		if (readNumber(at(audio, {"buffers", "size"}), zy::audio::bufferSize) && zy::audio::bufferSize > largestStreamBuffer) {
			ZY_LOG_WARNING("engine.audio.buffers.size {} is more than {} bytes; {} are used", zy::audio::bufferSize, largestStreamBuffer, largestStreamBuffer);
			zy::audio::bufferSize = largestStreamBuffer;
		}
		readNumber(at(audio, {"buffers", "count"}), zy::audio::buffers);
		const auto& volumes = at(audio, {"volumes"});
		if (!volumes.is_object()) return;
		readNumber(at(volumes, {"bgm"}), zy::audio::volumes::bgm);
		readNumber(at(volumes, {"sfx"}), zy::audio::volumes::sfx);
		readNumber(at(volumes, {"voice"}), zy::audio::volumes::voice);
	}

	void applyPhysics(const ext::json::Value& physics) {
		namespace rp = ext::reactphysics;
		readNumber(at(physics, {"timescale"}), rp::timescale);
		readBoolean(at(physics, {"interpolate"}), rp::interpolate);
		readBoolean(at(physics, {"shared"}), rp::shared);
		readBoolean(at(physics, {"global storage"}), rp::globalStorage);
		readNumber(at(physics, {"max steps"}), rp::maxSteps);
		const auto& mode = at(physics, {"gravity", "mode"});
		if (mode.is_string()) {
			const auto name = zy::string::lowercase(mode.get<std::string>());
			if (name == "default") rp::gravity::mode = rp::gravity::DEFAULT;
			else if (name == "per-object") rp::gravity::mode = rp::gravity::PER_OBJECT;
			else if (name == "universal") rp::gravity::mode = rp::gravity::UNIVERSAL;
			else ZY_LOG_WARNING("Invalid Gravity::Mode enum string specified: {}", name);
		}
		readNumber(at(physics, {"gravity", "constant"}), rp::gravity::constant);
		const auto& debugDraw = at(physics, {"debug draw"});
		readBoolean(at(debugDraw, {"enabled"}), rp::debugDraw::enabled);
		readNumber(at(debugDraw, {"rate"}), rp::debugDraw::rate);
		readString(at(debugDraw, {"layer"}), rp::debugDraw::layer);
		readNumber(at(debugDraw, {"line width"}), rp::debugDraw::lineWidth);
	}

	// Bounds on what outside data may make the engine do; a key that is not a number keeps the
	// current bound. The decompressed size is a size value like a memory pool's ("256 MiB").
	void applyLimits(const ext::json::Value& limits) {
		auto bound = [](const ext::json::Value& value, auto& setting) {
			using T = typename std::remove_reference_t<decltype(setting)>::value_type;
			T number{};
			if (readNumber(value, number)) setting.store(number);
		};
		bound(at(limits, {"document values"}), ext::json::maxValues);
		bound(at(limits, {"image size"}), zy::Image::maxDimension);
		readNumber(at(limits, {"document children"}), zy::Entity::maxDocumentChildren);
		const auto& size = at(limits, {"decompressed size"});
		const auto bytes = ext::configuration::poolSize(size);
		if (size.is_number() || bytes > 0) ext::zlib::maxSize.store(bytes);
		const auto& sound = at(limits, {"decoded sound"});
		const auto soundBytes = ext::configuration::poolSize(sound);
		if (sound.is_number() || soundBytes > 0) zy::audio::maxDecodedBytes.store(soundBytes);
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

		if (!ext::vulkan::hasRenderMode("", true)) return;
		const auto& size = at(ext::config, {"engine", "ext", "vulkan", "framebuffer", "size"});
		auto* mode = ext::vulkan::getRenderMode("", true);
		if (!mode) return;
		mode->scale = size.is_number() ? size.get<float>() : 1.0f;
		ZY_LOG_DEBUG("Geometry render scale: {:.3f}", mode->scale);
	}
}

void ext::load() {
	ext::config.readFromFile(zy::io::root + "/config.json");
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
	readNumber(at(engine, {"graph", "initial buffer elements"}), zy::graph::initialBufferElements);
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
