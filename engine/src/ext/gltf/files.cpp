// The files tinygltf reads for a model and the images it decodes. URIs come from the model
// itself, so a read is allowed only for the model file and for files that, once "..", "." and
// symbolic links are resolved, lie inside the model's folder or the data root.
#include "import.h"
#include "../../utils/image/decode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

namespace {
	using ext::gltf::detail::Reading;

	bool inside(const std::filesystem::path& path, const std::string& folder) {
		if (folder.empty()) return false;
		const std::filesystem::path base(folder);
		auto p = path.begin();
		for (auto f = base.begin(); f != base.end(); ++f, ++p) {
			if (f->empty()) continue; // a trailing "/"
			if (p == path.end() || *p != *f) return false;
		}
		return true;
	}

	std::string resolved(const std::string& path) {
		std::error_code ec;
		auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
		return ec ? std::string() : full.string();
	}

	// A name whose real place cannot be told (a loop of links) is left to the opening, which
	// cannot open it either and says why.
	bool allowed(const std::string& path, const Reading& reading) {
		if (path == reading.model) return true;
		const std::string full = resolved(path);
		return full.empty() || inside(full, reading.folder) || inside(full, reading.root);
	}

	// Whether the name is anything but missing. What may not be read (outside the model's folder
	// and the data root) or cannot be (a FIFO, a folder, a loop of links) is then refused by the
	// read, which says why, instead of passing for a missing file.
	bool fileExists(const std::string& path, void*) { return !zy::io::missing(path); }

	// URIs are taken as they are: no "~" or variables are expanded.
	std::string expandFilePath(const std::string& path, void*) { return path; }

	bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
		std::string error;
		const bool read = ext::gltf::detail::readFile(*static_cast<const Reading*>(user), path, *out, error);
		// The parser ends the line it puts the reason in itself: a second line feed would log an
		// empty line.
		while (!error.empty() && error.back() == '\n') error.pop_back();
		if (err) *err += error;
		return read;
	}

	bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
		if (err) *err += "the importer writes no files\n";
		return false;
	}

	// The file beside the model that holds the image's bytes (its own, or its buffer view's
	// buffer), by its URI; empty when they lie in the model itself.
	std::string externalFile(const tinygltf::Image& image, const Reading& reading) {
		const auto outside = [](const std::string& uri) { return !uri.empty() && !uri.starts_with("data:") ? uri : std::string(); };
		if (image.bufferView < 0 || !reading.parsed) return outside(image.uri);
		const auto& model = *reading.parsed;
		const auto& view = model.bufferViews.at(static_cast<std::size_t>(image.bufferView));
		return outside(model.buffers.at(static_cast<std::size_t>(view.buffer)).uri);
	}

	// An image kept in a buffer view is handed over without a check of the view against its
	// buffer: that check is made here before any byte is read.
	bool loadImage(tinygltf::Image* image, int index, std::string* err, std::string*, int, int,
		const unsigned char* bytes, int size, void* user) {
		const auto& reading = *static_cast<const Reading*>(user);
		if (image->bufferView >= 0 && reading.parsed) {
			const auto& model = *reading.parsed;
			const auto& view = model.bufferViews.at(static_cast<std::size_t>(image->bufferView));
			const auto& buffer = model.buffers.at(static_cast<std::size_t>(view.buffer)).data;
			std::size_t end = 0;
			if (__builtin_add_overflow(view.byteOffset, view.byteLength, &end) || end > buffer.size() || view.byteLength > INT_MAX) {
				if (err) *err += "image[" + std::to_string(index) + "] lies in buffer view " + std::to_string(image->bufferView)
					+ ", which reaches past the end of its " + std::to_string(buffer.size()) + "-byte buffer\n";
				return false;
			}
		}
		if (index < 0) {
			if (err) *err += "an image without an index\n";
			return false;
		}
		if (size <= 0 || !bytes) {
			if (err) *err += "image[" + std::to_string(index) + "] has no bytes\n";
			return false;
		}
		// Embedded images are outside data like any other: they go through the engine's own
		// bounded PNG/JPEG decoder, never the parser's. One that cannot be decoded (corrupt, of
		// another format, larger than the engine decodes) stays empty, as one whose file is
		// missing, and the rest of the model still loads.
		const std::uint32_t side = zy::Image::maxDimension.load(std::memory_order_relaxed);
		const auto decode = [&](zy::Image& made) {
			zy::image::Decoded decoded;
			if (!zy::image::decode(bytes, static_cast<std::size_t>(size), side, decoded, true)) {
				ZY_LOG_ERROR("glTF: {}: image {} cannot be decoded ({}); it stays empty", reading.model, index, decoded.error);
				return false;
			}
			if (!decoded.warning.empty())
				ZY_LOG_WARNING("glTF: {}: image {} is damaged ({}); it is shown as far as it decodes", reading.model, index, decoded.warning);
			made.move(std::move(decoded.pixels), {decoded.width, decoded.height}, std::move(decoded.charge));
			made.getBpp() = 32;
			made.getChannels() = 4;
			if (reading.flip) made.flip();
			return true;
		};
		// Another import of the model as it stands, or of the image file it names, may hold the
		// same pixels already.
		zy::Image made;
		const std::string external = externalFile(*image, reading);
		const std::string externalState = external.empty() ? std::string() : ext::gltf::detail::fileState(reading.folder + "/" + external);
		const bool shareable = !reading.state.empty() && (external.empty() || !externalState.empty());
		const std::string key = fmt::format("glTF\n{}\n{}\n{}\n{}\n{}:{}", reading.model, reading.state, index, externalState, reading.flip, side);
		if (!(shareable ? zy::image::shared(made, key, decode) : decode(made))) return true;
		const auto dimensions = made.getDimensions();
		image->width = static_cast<int>(dimensions.x);
		image->height = static_cast<int>(dimensions.y);
		image->component = 4;
		image->bits = 8;
		image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
		// The pixels stay with the importer, which hands them to the image record without a copy.
		auto& stash = static_cast<Reading*>(user)->decoded;
		if (static_cast<std::size_t>(index) >= stash.size()) stash.resize(static_cast<std::size_t>(index) + 1);
		stash[static_cast<std::size_t>(index)] = std::move(made);
		return true;
	}
}

template <typename Bytes>
bool ext::gltf::detail::readFile(const Reading& reading, const std::string& path, Bytes& out, std::string& error) {
	// What is no file (a device a link leads to) is never read, wherever it lies: that is its reason.
	if (const auto what = zy::io::notRegular(path); !what.empty()) {
		error += "cannot read " + path + ": " + what + "\n";
		return false;
	}
	if (!allowed(path, reading)) {
		error += "refused to read " + path + ": it lies outside the model's folder and the data root\n";
		return false;
	}
	// Opened through the file layer, which takes regular files only, kept inside the data root;
	// why it refuses one goes into the model's one error line. The size is that of what it opened.
	std::string refusal;
	const int fd = zy::io::openForReading(path, refusal);
	struct stat info;
	if (fd < 0 || ::fstat(fd, &info) != 0) {
		if (fd >= 0) {
			refusal = std::strerror(errno);
			::close(fd);
		}
		error += "cannot read " + path + ": " + refusal + "\n";
		return false;
	}
	const auto size = static_cast<std::uint64_t>(info.st_size);
	// tinygltf takes a model's bytes with a 32-bit length; an empty one it cannot take at all.
	const pod::ReadBound bound{std::min<std::uint64_t>(reading.limit, UINT_MAX), "a model's file may take (engine.graph \"max buffer size\")"};
	refusal = size == 0 ? "an empty file" : zy::io::sizeRefusal(size, bound);
	if (!refusal.empty()) {
		::close(fd);
		error += "refused to read " + path + ": " + refusal + "\n";
		return false;
	}
	out.resize(size);
	std::size_t filled = 0;
	while (filled < out.size()) {
		const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) break;
		filled += static_cast<std::size_t>(got);
	}
	::close(fd);
	if (filled != out.size()) {
		error += "cannot read " + path + "\n";
		out.clear();
		return false;
	}
	return true;
}

std::string ext::gltf::detail::fileState(const std::string& path) {
	struct stat info {};
	if (::stat(path.c_str(), &info) != 0) return {};
	return fmt::format("{}:{}:{}:{}.{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
		info.st_ctim.tv_nsec);
}

template bool ext::gltf::detail::readFile(const Reading&, const std::string&, std::vector<unsigned char>&, std::string&);
template bool ext::gltf::detail::readFile(const Reading&, const std::string&, zy::stl::vector<std::uint8_t>&, std::string&);

void ext::gltf::detail::install(tinygltf::TinyGLTF& loader, Reading& reading) {
	loader.SetFsCallbacks({fileExists, expandFilePath, readWholeFile, writeWholeFile, &reading});
	loader.SetImageLoader(loadImage, &reading);
}
