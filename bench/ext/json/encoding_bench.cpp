// Encoding and decoding a ~1 MB scene-like document through ext::json beside the JSON
// library called directly; the engine's layer should cost next to nothing.
#include <benchmark/benchmark.h>

#include <string>

#include <zy/ext/json/json.h>

namespace {
	using Json = nlohmann::json;

	// Entities with transforms, behaviors, metadata and assets, like a scene file.
	const ext::json::Value& sceneDocument() {
		// Built on the first call and shared by every benchmark after it; callers fetch it before
		// their loops, so building it is never timed.
		static const ext::json::Value document = [] {
			ext::json::Value scene;
			scene["name"] = "BenchScene";
			scene["system"]["physics"]["gravity"] = Json{0.0, -9.81, 0.0};
			for (int i = 0; i < 2200; ++i) {
				const double f = i * 0.37;
				// The JSON library turns a braced list into an object only when each element is a
				// pair starting with a string, so "behaviors" and "assets" stay arrays. For i = 6:
				// f is 2.22, the type "Light" (6 % 3 is 0), the second behavior "GraphBehavior",
				// shadows false, uid 1006.
				Json entity = {
					{"name", "Entity " + std::to_string(i)},
					{"type", i % 3 ? "Object" : "Light"},
					{"transform", {{"position", {f, f * 0.5, -f}}, {"orientation", {0.0, 0.7071, 0.0, 0.7071}}, {"scale", {1, 1, 1}}}},
					{"behaviors", {"ObjectBehavior", i % 2 ? "SoundEmitterBehavior" : "GraphBehavior"}},
					{"metadata", {{"color", {1.0, 0.5, 0.25, 1.0}}, {"intensity", f}, {"shadows", i % 4 == 0}, {"uid", 1000 + i}}},
					{"assets", {"/models/entity" + std::to_string(i % 17) + ".graph", "/textures/tile.png"}},
				};
				// The first emplace_back turns the still null "entities" into an array.
				scene["entities"].emplace_back(ext::json::Value(std::move(entity)));
			}
			return scene;
		}();
		return document;
	}

	std::string rawEncode(const Json& value, const std::string& encoding) {
		std::string bytes;
		// An indent of -1 writes everything on one line, leaving the tab unused; strict throws on
		// invalid UTF-8 instead of replacing it.
		if (encoding == "json") bytes = value.dump(-1, '\t', false, Json::error_handler_t::strict);
		else if (encoding == "bson") Json::to_bson(value, bytes);
		else if (encoding == "cbor") Json::to_cbor(value, bytes);
		else if (encoding == "msgpack") Json::to_msgpack(value, bytes);
		else if (encoding == "ubjson") Json::to_ubjson(value, bytes);
		else Json::to_bjdata(value, bytes);
		return bytes;
	}

	Json rawDecode(const std::string& bytes, const std::string& encoding) {
		// No callback, exceptions on, comments skipped: malformed text throws rather than giving a
		// discarded value.
		if (encoding == "json") return Json::parse(bytes, nullptr, true, true);
		if (encoding == "bson") return Json::from_bson(bytes);
		if (encoding == "cbor") return Json::from_cbor(bytes);
		if (encoding == "msgpack") return Json::from_msgpack(bytes);
		if (encoding == "ubjson") return Json::from_ubjson(bytes);
		return Json::from_bjdata(bytes);
	}

	void engineEncode(benchmark::State& state, const char* encoding) {
		const auto& document = sceneDocument();
		std::string bytes;
		for (auto _ : state) {
			ext::json::encode(document, bytes, {.encoding = encoding});
			benchmark::DoNotOptimize(bytes.data());
		}
		// The document never changes, so the last encoding's size holds for each iteration. Bytes
		// are counted in encoded form, so across formats compare times, not throughput.
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}

	void libraryEncode(benchmark::State& state, const char* encoding) {
		// Bound before the loop, so reaching the library's type costs the timed part nothing.
		const Json& document = sceneDocument();
		std::string bytes;
		for (auto _ : state) {
			bytes = rawEncode(document, encoding);
			benchmark::DoNotOptimize(bytes.data());
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}

	void engineDecode(benchmark::State& state, const char* encoding) {
		// Input comes from the library's encoder here and in libraryDecode, so both decoders read
		// identical bytes.
		const std::string bytes = rawEncode(sceneDocument(), encoding);
		for (auto _ : state) {
			ext::json::Value value;
			if (!ext::json::tryDecode(value, bytes, {.encoding = encoding})) state.SkipWithError("decode failed");
			benchmark::DoNotOptimize(value);
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}

	void libraryDecode(benchmark::State& state, const char* encoding) {
		const std::string bytes = rawEncode(sceneDocument(), encoding);
		for (auto _ : state) {
			// Declared inside the loop, so destroying the decoded tree is timed too, as in
			// engineDecode.
			Json value = rawDecode(bytes, encoding);
			benchmark::DoNotOptimize(value);
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}
}

// The token serves as both the benchmark's suffix and, stringized, the encoding's name: cbor gives
// engineEncode/cbor called with "cbor". It must match a name tested in rawEncode and rawDecode,
// since any other falls through to BJData there.
#define ZY_JSON_BENCH(encoding) \
	BENCHMARK_CAPTURE(engineEncode, encoding, #encoding)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(libraryEncode, encoding, #encoding)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(engineDecode, encoding, #encoding)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(libraryDecode, encoding, #encoding)->Unit(benchmark::kMillisecond)

ZY_JSON_BENCH(json);
ZY_JSON_BENCH(bson);
ZY_JSON_BENCH(cbor);
ZY_JSON_BENCH(msgpack);
ZY_JSON_BENCH(ubjson);
ZY_JSON_BENCH(bjdata);
