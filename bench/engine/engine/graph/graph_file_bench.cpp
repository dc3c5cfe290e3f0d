// Reading and writing a graph of 100,000 instances and 64 MiB of mesh buffers, in the folder
// and the combined layout, with raw and gzip buffers, beside the floors of the same work in
// the same run: plain reads and writes of the same bytes, the JSON library's parse and dump of
// the same graph document, and zlib on the same buffers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <zy/engine/graph/file.h>
#include <zy/utils/io/log.h>

namespace {
	constexpr std::size_t instanceCount = 100'000;
	constexpr std::size_t meshCount = 8;
	constexpr std::size_t bufferBytes = (64u << 20) / meshCount;

	struct Sample {
		pod::Graph graph;
		pod::Graph::Storage storage;
	};

	const Sample& sample() {
		static const Sample data = [] {
			// Large blocks always come fresh from the system (no adaptive reuse of freed ones),
			// so that neither side's figure depends on what the benchmark before it freed.
			mallopt(M_MMAP_THRESHOLD, 1 << 20);
			Sample s;
			auto& graph = s.graph;
			graph.root.name = "root";
			for (std::size_t i = 0; i < instanceCount; ++i) {
				const auto name = "instance " + std::to_string(i);
				auto& instance = s.storage.instances[name];
				for (int k = 0; k < 16; ++k) instance.model.components[k] = float(i % 97) * 0.5f + float(k);
				instance.color = {1, float(i % 7) / 7, 0.5f, 1};
				instance.materialID = std::uint32_t(i % 13);
				instance.meshID = std::uint32_t(i % meshCount);
				instance.objectID = std::uint32_t(i);
				instance.bounds.min = {-float(i % 11), -1, -2};
				instance.bounds.max = {float(i % 11), 1, 2};
				graph.instances.push_back(name);
			}
			// Positions on a wavy surface: regular enough that gzip has something to find.
			const std::size_t vertices = bufferBytes / 12;
			for (std::size_t m = 0; m < meshCount; ++m) {
				zy::Mesh mesh;
				mesh.vertex.attributes.push_back({{0, 12, VK_FORMAT_R32G32B32_SFLOAT, "position", 8, 3}, 0});
				mesh.vertex.count = vertices;
				mesh.buffers.emplace_back(vertices * 12);
				auto* floats = reinterpret_cast<float*>(mesh.buffers[0].data());
				for (std::size_t v = 0; v < vertices; ++v) {
					floats[v * 3 + 0] = float(v % 1024) * 0.25f;
					floats[v * 3 + 1] = float((v * 7 + m) % 61) * 0.125f;
					floats[v * 3 + 2] = float(v / 1024) * 0.25f;
				}
				mesh.updateDescriptor();
				const auto name = "mesh " + std::to_string(m);
				s.storage.meshes[name] = std::move(mesh);
				graph.meshes.push_back(name);
			}
			return s;
		}();
		return data;
	}

	std::string folderOf(bool combined, bool gz) {
		return (std::filesystem::temp_directory_path() / ("zy-graph-bench-" + std::to_string(combined) + std::to_string(gz))).string();
	}

	pod::Graph configured(bool combined, bool gz) {
		pod::Graph graph = sample().graph;
		graph.metadata = ext::json::Value{{"exporter", {{"combined", combined}, {"compression", gz ? "gz" : ""}}}};
		return graph;
	}

	// Saves the graph once in every layout, before the first figure is taken, and returns the
	// graph document's path. Everything written is flushed to the disk first: files written
	// just before a run would otherwise be written back while it reads, slowing whichever side
	// happens to run first after them.
	const std::string& saved(bool combined, bool gz) {
		static const auto paths = [] {
			std::array<std::array<std::string, 2>, 2> out;
			for (bool c : {false, true})
				for (bool g : {false, true}) {
					std::filesystem::remove_all(folderOf(c, g));
					std::filesystem::create_directories(folderOf(c, g));
					out[c][g] = zy::graph::save(configured(c, g), folderOf(c, g) + "/model.gltf", sample().storage);
				}
			::sync();
			return out;
		}();
		return paths[combined][gz];
	}

	std::vector<std::string> bufferFiles(bool combined, bool gz) {
		std::vector<std::string> files;
		const std::string extension = gz ? "gz" : "bin";
		for (std::size_t m = 0; m < meshCount; ++m) {
			files.push_back(combined ? folderOf(combined, gz) + "/model.mesh." + std::to_string(m) + ".buffer.0." + extension
			                         : folderOf(combined, gz) + "/model/mesh." + std::to_string(m) + ".buffer.0." + extension);
		}
		return files;
	}

	std::string readFile(const std::string& path) {
		std::string bytes;
		FILE* file = std::fopen(path.c_str(), "rb");
		if (!file) return bytes;
		std::fseek(file, 0, SEEK_END);
		bytes.resize(std::size_t(std::ftell(file)));
		std::fseek(file, 0, SEEK_SET);
		bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
		std::fclose(file);
		return bytes;
	}

	void writeFile(const std::string& path, const void* data, std::size_t size) {
		FILE* file = std::fopen(path.c_str(), "wb");
		std::fwrite(data, 1, size, file);
		std::fclose(file);
	}

	// One gzip stream inflated in memory into a buffer of the known size.
	void inflateGzip(const std::string& compressed, std::vector<std::uint8_t>& out) {
		z_stream stream{};
		inflateInit2(&stream, 15 + 16);
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
		stream.avail_in = uInt(compressed.size());
		stream.next_out = out.data();
		stream.avail_out = uInt(out.size());
		inflate(&stream, Z_FINISH);
		inflateEnd(&stream);
	}

	std::vector<std::uint8_t> deflateGzip(const zy::Mesh::buffer_t& bytes) {
		z_stream stream{};
		deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
		std::vector<std::uint8_t> out(deflateBound(&stream, uLong(bytes.size())));
		stream.next_in = const_cast<Bytef*>(bytes.data());
		stream.avail_in = uInt(bytes.size());
		stream.next_out = out.data();
		stream.avail_out = uInt(out.size());
		deflate(&stream, Z_FINISH);
		out.resize(out.size() - stream.avail_out);
		deflateEnd(&stream);
		return out;
	}

	void label(benchmark::State& state) {
		state.SetLabel(std::string(state.range(0) ? "combined" : "folder") + (state.range(1) ? " gz" : " raw"));
	}
}

static void GraphRead(benchmark::State& state) {
	const bool combined = state.range(0), gz = state.range(1);
	const auto& path = saved(combined, gz);
	for (auto _ : state) {
		auto* graph = new pod::Graph;
		auto* storage = new pod::Graph::Storage;
		zy::graph::read(path, {}, *graph, *storage);
		benchmark::DoNotOptimize(storage->instances.keys.data());
		state.PauseTiming();
		// Every list is reserved for its count before it is filled: nothing grew twice.
		if (graph->instances.capacity() != instanceCount || storage->instances.keys.capacity() != instanceCount)
			state.SkipWithError("the instance lists were not reserved for their count");
		delete storage;
		delete graph;
		state.ResumeTiming();
	}
	label(state);
}

// Reading the same files whole, parsing the same document, inflating the same buffers. Like
// the reader, it keeps every buffer until the end; both free them outside the timing.
static void GraphReadFloor(benchmark::State& state) {
	const bool combined = state.range(0), gz = state.range(1);
	const auto& path = saved(combined, gz);
	const auto buffers = bufferFiles(combined, gz);
	for (auto _ : state) {
		auto* kept = new std::vector<std::vector<std::uint8_t>>;
		{
			const auto document = nlohmann::json::parse(readFile(path));
			benchmark::DoNotOptimize(document.size());
		}
		for (const auto& file : buffers) {
			const auto bytes = readFile(file);
			if (gz) {
				auto& inflated = kept->emplace_back(bufferBytes / 12 * 12);
				inflateGzip(bytes, inflated);
			} else {
				kept->emplace_back(bytes.begin(), bytes.end());
			}
		}
		benchmark::DoNotOptimize(kept->data());
		state.PauseTiming();
		delete kept;
		state.ResumeTiming();
	}
	label(state);
}

static void GraphWrite(benchmark::State& state) {
	const bool combined = state.range(0), gz = state.range(1);
	saved(combined, gz);
	const auto graph = configured(combined, gz);
	const auto model = folderOf(combined, gz) + "/model.gltf";
	for (auto _ : state) benchmark::DoNotOptimize(zy::graph::save(graph, model, sample().storage));
	label(state);
}

// Dumping the same document, deflating the same buffers, writing the same bytes.
static void GraphWriteFloor(benchmark::State& state) {
	const bool combined = state.range(0), gz = state.range(1);
	const auto document = nlohmann::json::parse(readFile(saved(combined, gz)));
	const auto target = folderOf(combined, gz) + "/floor";
	std::filesystem::create_directories(target);
	for (auto _ : state) {
		const auto text = document.dump();
		writeFile(target + "/graph.json", text.data(), text.size());
		for (std::size_t m = 0; m < meshCount; ++m) {
			const auto& bytes = sample().storage.meshes.map.at("mesh " + std::to_string(m)).buffers[0];
			if (gz) {
				const auto compressed = deflateGzip(bytes);
				writeFile(target + "/" + std::to_string(m) + ".gz", compressed.data(), compressed.size());
			} else {
				writeFile(target + "/" + std::to_string(m) + ".bin", bytes.data(), bytes.size());
			}
		}
	}
	label(state);
}

// The machine is shared: the fastest of several runs is the figure least disturbed by others.
static double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
#define GRAPH_CASES ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(6) \
	->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true)
BENCHMARK(GraphRead)->GRAPH_CASES;
BENCHMARK(GraphReadFloor)->GRAPH_CASES;
BENCHMARK(GraphWrite)->GRAPH_CASES;
BENCHMARK(GraphWriteFloor)->GRAPH_CASES;
