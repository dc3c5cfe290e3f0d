#pragma once

// glTF models built in memory: a JSON document with one binary buffer, written as a ".gltf"
// text (the buffer as a base64 data: URI) or as a ".glb" container, and the PNG images they
// embed. Shared by the tests and the benchmarks.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb_image_write.h>
#include <zlib.h>

#include <zy/utils/string/base64.h>

namespace gltftest {
	using json = nlohmann::json;

	constexpr int BYTE = 5120, UBYTE = 5121, SHORT = 5122, USHORT = 5123, UINT = 5125, FLOAT = 5126;

	template <typename T>
	std::string bytesOf(const std::vector<T>& values) {
		return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
	}

	struct Document {
		json doc = {{"asset", {{"version", "2.0"}}}};
		std::string bin; // the one buffer

		// Appends bytes (at a 4-byte boundary) as a new buffer view; its index.
		int view(const std::string& bytes, std::size_t stride = 0) {
			while (bin.size() % 4) bin.push_back('\0');
			json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
			if (stride) v["byteStride"] = stride;
			bin += bytes;
			doc["bufferViews"].push_back(v);
			return int(doc["bufferViews"].size() - 1);
		}

		// An accessor over a buffer view; its index.
		int accessor(int view, int componentType, const char* type, std::size_t count, std::size_t offset = 0, bool normalized = false) {
			json a = {{"bufferView", view}, {"componentType", componentType}, {"type", type}, {"count", count}};
			if (offset) a["byteOffset"] = offset;
			if (normalized) a["normalized"] = true;
			doc["accessors"].push_back(a);
			return int(doc["accessors"].size() - 1);
		}

		// An accessor over values of their own buffer view; `width` components per element.
		template <typename T>
		int values(const std::vector<T>& values, int componentType, const char* type, std::size_t width, bool normalized = false) {
			return accessor(view(bytesOf(values)), componentType, type, values.size() / width, 0, normalized);
		}
		int floats(const std::vector<float>& values, const char* type, std::size_t width) { return this->values(values, FLOAT, type, width); }

		int add(const char* list, json object) {
			doc[list].push_back(std::move(object));
			return int(doc[list].size() - 1);
		}

		// A model without data has no buffer: glTF has no empty one.
		std::string gltf() const {
			json d = doc;
			if (!bin.empty())
				d["buffers"] = json::array({{{"byteLength", bin.size()},
					{"uri", "data:application/octet-stream;base64," + zy::base64::encode(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size())}}});
			return d.dump();
		}

		std::string glb() const {
			json d = doc;
			if (!bin.empty()) d["buffers"] = json::array({{{"byteLength", bin.size()}}});
			std::string text = d.dump();
			while (text.size() % 4) text.push_back(' ');
			std::string data = bin;
			while (data.size() % 4) data.push_back('\0');
			std::string out;
			auto word = [&](std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
			out += "glTF";
			word(2);
			word(std::uint32_t(12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size())));
			word(std::uint32_t(text.size()));
			out += "JSON";
			out += text;
			if (!data.empty()) {
				word(std::uint32_t(data.size()));
				out.append("BIN\0", 4);
				out += data;
			}
			return out;
		}
	};

	// A PNG of 8-bit channels through the image writer.
	inline std::string png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
		std::string out;
		stbi_write_png_to_func([](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), std::size_t(size)); },
			&out, width, height, channels, pixels.data(), width * channels);
		return out;
	}

	// A PNG of 16-bit RGBA channels (big-endian samples), written chunk by chunk.
	inline std::string png16(int width, int height, const std::vector<std::uint16_t>& samples) {
		auto chunk = [](std::string& out, const char* type, const std::string& data) {
			auto word = [&](std::uint32_t v) { for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s)); };
			word(std::uint32_t(data.size()));
			const std::string body = std::string(type, 4) + data;
			out += body;
			word(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
		};
		std::string header;
		for (int v : {width, height}) for (int s = 24; s >= 0; s -= 8) header.push_back(char(v >> s));
		header += std::string("\x10\x06\x00\x00\x00", 5); // 16 bits, RGBA, deflate, no filter, no interlace
		std::string raw;
		for (int y = 0; y < height; ++y) {
			raw.push_back('\0');
			for (int i = 0; i < width * 4; ++i) {
				const std::uint16_t s = samples[std::size_t(y * width * 4 + i)];
				raw.push_back(char(s >> 8));
				raw.push_back(char(s & 0xFF));
			}
		}
		uLongf size = compressBound(uLong(raw.size()));
		std::string packed(size, '\0');
		compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
		packed.resize(size);
		std::string out = "\x89PNG\r\n\x1a\n";
		chunk(out, "IHDR", header);
		chunk(out, "IDAT", packed);
		chunk(out, "IEND", "");
		return out;
	}

	inline std::string dataUri(const std::string& mime, const std::string& bytes) {
		return "data:" + mime + ";base64," + zy::base64::encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
	}
}
