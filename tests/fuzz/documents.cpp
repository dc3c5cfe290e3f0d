// Document decoding: all six encodings, plain and gzip, along the serializer's file road
// (file read, decompression with its size bound, decoding with its bounds), and what a
// decoded document can go through next: encoding again in every form and being shown.
//
// Input: one selector byte, then the document's bytes. The selector's low three bits pick the
// encoding (json, bson, cbor, msgpack, ubjson, bjdata; 6 and 7 count from the start again);
// bits 3 and 4 the compression: 0 none, 1 the bytes gzip-compressed by the harness, 2 the
// bytes themselves as the ".gz" file, 3 none.
// Seed tests: JsonEncoding
// Max length: 131072
#include "support/fuzz.h"

#include <zlib.h>

#include <zy/ext/json/encoding.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>

namespace {
	const char* const encodings[] = {"json", "bson", "cbor", "msgpack", "ubjson", "bjdata"};

	// The bytes as a gzip stream, as the engine writes ".gz" files.
	std::string gzip(std::string_view bytes) {
		z_stream stream{};
		deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
		std::string out(deflateBound(&stream, bytes.size()), '\0');
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
		stream.avail_in = static_cast<uInt>(bytes.size());
		stream.next_out = reinterpret_cast<Bytef*>(out.data());
		stream.avail_out = static_cast<uInt>(out.size());
		deflate(&stream, Z_FINISH);
		out.resize(stream.total_out);
		deflateEnd(&stream);
		return out;
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	// Bounds small enough that a run stays quick; what they refuse is the same.
	ext::json::maxValues = 1 << 18;
	ext::zlib::maxSize = 8u << 20;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const std::string encoding = encodings[(data[0] & 7) % 6];
	const int compression = (data[0] >> 3) & 3;
	const auto bytes = zy::fuzz::text(data + 1, size - 1);

	const std::string name = "entities/document." + encoding;
	const std::string path = compression == 1 ? zy::fuzz::put(name + ".gz", gzip(bytes))
		: compression == 2 ? zy::fuzz::put(name + ".gz", bytes) : zy::fuzz::put(name, bytes);

	zy::Serializer document;
	if (document.readFromFile(path)) {
		for (const char* other : encodings) document.serialize({.encoding = other});
		document.serialize({.pretty = true});
		ext::json::printable(document);
		zy::Serializer copy = document;
		copy.merge(document, true);
		copy.import(document);
	}
	zy::console::clear();
	return 0;
}
