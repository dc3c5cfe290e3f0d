#include <zy/utils/serialize/serializer.h>
#include <zy/utils/serialize/serializable.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
	// The system's reason in lower case, as it reads inside a log line ("permission denied").
	std::string systemReason() {
		std::string reason = std::strerror(errno);
		if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
		return reason;
	}

	bool isJsonText(const std::string& encoding) { return encoding.empty() || encoding == "json"; }

	// name with its trailing ".json" (the last extension, or the one just before the
	// compression suffix) replaced by "." + encoding; folders and other dots are left alone.
	std::string replaceJsonExtension(const std::string& name, const std::string& encoding, const std::string& compression) {
		std::string suffix;
		if (!compression.empty() && name.ends_with("." + compression)) suffix = "." + compression;
		else if (name.ends_with(".gz")) suffix = ".gz";
		std::string stem = name.substr(0, name.size() - suffix.size());
		if (!stem.ends_with(".json")) return name;
		return stem.substr(0, stem.size() - 5) + "." + encoding + suffix;
	}

	// The encoding named by the file name: the first of these that occurs in it.
	std::string encodingOf(const std::string& name) {
		const auto file = zy::io::filename(name);
		for (const char* encoding : {"bson", "cbor", "msgpack", "ubjson", "bjdata", "toml", "json"})
			if (file.find(std::string(".") + encoding) != std::string::npos) return encoding;
		ZY_LOG_DEBUG("invalid encoding filetype requested: {}", name);
		return "json";
	}

	ext::json::EncodingSettings preferredSettings() {
		ext::json::EncodingSettings settings;
		settings.encoding = ext::json::PREFERRED_ENCODING;
		settings.compression = ext::json::PREFERRED_COMPRESSION;
		return settings;
	}

	// What becomes of the preferred variant after a ".json" file was read.
	enum class Variant { WriteWhenStale, Rewrite };

	// Why the system would refuse to read the file, told before the file layer opens it so that a
	// failure names its real reason ("permission denied", "a folder"); empty when it can be read.
	std::string unreadable(const std::string& filename) {
		const auto path = zy::io::sanitize(filename, "");
		struct stat info;
		if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? "does not exist" : systemReason();
		if (!S_ISREG(info.st_mode)) return zy::io::notRegular(path);
		// As the open would be checked: by the effective (file-system) user, not the real one.
		if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return systemReason();
		// Past the bound the file layer would refuse it too; said here, it is the one reason given.
		// A compressed document is bounded as it inflates.
		if (zy::io::extension(path) != "gz")
			if (auto refusal = zy::io::sizeRefusal(static_cast<std::uint64_t>(info.st_size), zy::io::wholeFileBound()); !refusal.empty()) return refusal;
		const std::string data = zy::io::dataRoot();
		if (zy::io::within(path, data)) return zy::io::confinementRefusal(path);
		return {};
	}

	// Every failure leaves its reason in `failure` and the document as it was; nothing is logged
	// but what the file layer says of a file that changed under it.
	// `said` tells that the file layer logged why it read nothing (a gzip stream that does not
	// inflate, a digest that does not match), which is then not said again.
	bool readDocument(zy::Serializer& document, const std::string& filename, const std::string& hash, Variant variant, std::string& failure, bool& said) {
		// A remote name would read as a local path ("https:/host/x.json"): only the download cache reads it.
		if (zy::io::isRemote(filename)) {
			failure = "a remote address is not a local file";
			return false;
		}
		if (failure = unreadable(filename); !failure.empty()) return false;
		// No encoding is named toml: such a file is refused by its name, before it is read.
		ext::json::DecodingSettings settings;
		settings.encoding = encodingOf(filename);
		if (settings.encoding == "toml") {
			failure = "invalid encoding requested: toml";
			return false;
		}
		zy::io::Buffer bytes;
		if (!zy::io::read(filename, hash, bytes)) {
			failure = "it could not be read";
			said = true;
			return false;
		}
		if (bytes.empty()) {
			failure = "an empty file";
			return false;
		}
		ext::json::Value decoded;
		std::string reason;
		if (!ext::json::decodeBytes(decoded, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), settings, reason)) {
			failure = fmt::format("not valid {}: {}", settings.encoding, reason);
			return false;
		}
		static_cast<ext::json::Value&>(document) = std::move(decoded);

		if (filename.ends_with(".json")) {
			auto preferred = preferredSettings();
			auto name = zy::Serializer::resolveFilename(filename, preferred, false);
			bool stale = !zy::io::exists(name) || zy::io::mtimeNanoseconds(name) < zy::io::mtimeNanoseconds(filename);
			if (name != filename && (stale || variant == Variant::Rewrite)) document.writeToFile(name, preferred);
		}
		return true;
	}

	// A fresh null for a path that cannot be reached: writes through it go nowhere.
	ext::json::Value& nowhere() {
		thread_local ext::json::Value scratch;
		scratch = nullptr;
		return scratch;
	}

	void mergeInto(nlohmann::json& mine, const nlohmann::json& theirs, bool priority) {
		if (!mine.is_object() || !theirs.is_object()) return;
		for (const auto& [key, value] : theirs.items()) {
			if (!priority) {
				mine[key] = value;
				continue;
			}
			auto& member = mine[key];
			if (member.is_object() && value.is_object()) mergeInto(member, value, true);
			else if (member.is_null()) member = value;
		}
	}

	void importInto(nlohmann::json& mine, const nlohmann::json& theirs) {
		for (const auto& [key, value] : theirs.items()) {
			auto& member = mine[key];
			if (member.is_null()) {
				if (!value.is_null()) member = value;
			} else if (member.is_object() && value.is_object()) importInto(member, value);
		}
	}
}

zy::Serializer::Serializer(const ext::json::Value& value) : ext::json::Value(value) {}
zy::Serializer::Serializer(const nlohmann::json& value) : ext::json::Value(value) {}
zy::Serializer::Serializer(const std::string& text) { *this << text; }
zy::Serializer::Serializer(const ext::lua::Table& table) { *this = table; }

zy::Serializer& zy::Serializer::operator=(const ext::json::Value& value) {
	static_cast<nlohmann::json&>(*this) = static_cast<const nlohmann::json&>(value);
	return *this;
}
zy::Serializer& zy::Serializer::operator=(const nlohmann::json& value) {
	static_cast<nlohmann::json&>(*this) = value;
	return *this;
}
zy::Serializer& zy::Serializer::operator=(const std::string& text) { return *this << text; }
zy::Serializer& zy::Serializer::operator=(const ext::lua::Table& table) { return *this << ext::json::encode(table); }

zy::Serializer& zy::Serializer::operator<<(const std::string& text) {
	ext::json::tryDecode(*this, text, ext::json::DecodingSettings{});
	return *this;
}

std::string zy::Serializer::serialize(const ext::json::EncodingSettings& settings) const {
	std::string bytes;
	ext::json::encode(*this, bytes, settings);
	return bytes;
}

zy::Serializer::operator std::string() const { return serialize({}); }

zy::Serializer& zy::Serializer::operator>>(std::string& text) {
	text = serialize({});
	return *this;
}
const zy::Serializer& zy::Serializer::operator>>(std::string& text) const {
	text = serialize({});
	return *this;
}

std::string zy::Serializer::resolveFilename(const std::string& filename, const ext::json::EncodingSettings& settings, bool check) {
	std::string name = filename;
	if (!isJsonText(settings.encoding) && name.ends_with(".json")) name = name.substr(0, name.size() - 5) + "." + settings.encoding;
	if (!settings.compression.empty()) name += "." + settings.compression;
	if (!check || name == filename) return name;
	if (!zy::io::exists(name)) return filename;
	// Nanoseconds: an edit made within the same second as the variant must still win.
	if (zy::io::exists(filename) && zy::io::mtimeNanoseconds(name) < zy::io::mtimeNanoseconds(filename)) return filename;
	return name;
}

std::string zy::Serializer::resolveFilename(const std::string& filename, bool check) {
	return resolveFilename(filename, preferredSettings(), check);
}

namespace {
	bool readAnyEncoding(zy::Serializer& document, const std::string& filename, const std::string& hash, std::string& failure, bool& said) {
		// An expected digest belongs to the named file, never to a converted copy of it.
		if (hash.empty() && filename.ends_with(".json")) {
			auto variant = zy::Serializer::resolveFilename(filename, true);
			if (variant != filename) {
				if (readDocument(document, variant, "", Variant::WriteWhenStale, failure, said)) return true;
				ZY_LOG_WARNING("Could not read {} ({}); reading {} instead and writing it anew", variant, failure, filename);
				said = false;
				return readDocument(document, filename, hash, Variant::Rewrite, failure, said);
			}
		}
		return readDocument(document, filename, hash, Variant::WriteWhenStale, failure, said);
	}
}

bool zy::Serializer::readFromFile(const std::string& filename, const std::string& hash) {
	std::string failure;
	bool said = false;
	if (readAnyEncoding(*this, filename, hash, failure, said)) return true;
	if (!said) ZY_LOG_ERROR("Failed to read JSON file {}: {}", filename, failure);
	return false;
}

bool zy::Serializer::readFromFile(const std::string& filename, const std::string& hash, std::string& failure) {
	bool said = false;
	return readAnyEncoding(*this, filename, hash, failure, said);
}

bool zy::Serializer::writeToFile(const std::string& filename, const ext::json::EncodingSettings& settings) const {
	std::string name = filename;
	if (!isJsonText(settings.encoding)) name = replaceJsonExtension(name, settings.encoding, settings.compression);
	if (!settings.compression.empty() && !name.ends_with("." + settings.compression)) name += "." + settings.compression;

	std::string bytes = serialize(settings);
	std::uint64_t written = bytes.empty() ? 0 : zy::io::write(name, bytes.data(), bytes.size());

	const auto& preferredCompression = ext::json::PREFERRED_COMPRESSION;
	if (name.ends_with(".json") && !preferredCompression.empty() && preferredCompression != settings.compression) {
		auto variant = settings;
		if (!isJsonText(ext::json::PREFERRED_ENCODING)) variant.encoding = ext::json::PREFERRED_ENCODING;
		variant.compression = preferredCompression;
		writeToFile(name, variant);
	}
	if (written == 0) ZY_LOG_ERROR("Failed to write JSON file: {}", name);
	return written != 0;
}

void zy::Serializer::merge(const Serializer& other, bool priority) { mergeInto(*this, other, priority); }

void zy::Serializer::import(const Serializer& other) {
	if (is_object() && other.is_object()) importInto(*this, other);
}

ext::json::Value& zy::Serializer::path(const std::string& text) {
	// Empty pieces are dropped; a text without any other piece is one key, the whole text.
	const auto pieces = zy::string::split(text, ".");
	return path(std::vector<std::string>(pieces.begin(), pieces.end()), text);
}

ext::json::Value& zy::Serializer::path(const std::vector<std::string>& pieces, const std::string& text) {
	// Beyond the depth a decoded document may have, copying, writing or printing the result
	// would recurse without bound.
	if (pieces.size() > ext::json::maxDepth) {
		ZY_LOG_ERROR("Cannot reach a path of {} keys: documents nest at most {} deep", pieces.size(), ext::json::maxDepth);
		return nowhere();
	}
	nlohmann::json* member = this;
	for (const auto& piece : pieces) {
		if (member->is_null()) *member = nlohmann::json::object();
		if (!member->is_object()) {
			ZY_LOG_ERROR("Cannot reach {}: the member holding {} is neither null nor an object", text, piece);
			return nowhere();
		}
		member = &(*member)[piece];
	}
	return static_cast<ext::json::Value&>(*member);
}

void zy::Serializable::deserialize(const zy::Serializer& document) { deserialize(static_cast<std::string>(document)); }

zy::Serializable& zy::Serializable::operator<<(const std::string& text) {
	deserialize(text);
	return *this;
}

zy::Serializable& zy::Serializable::operator>>(std::string& text) {
	text = serialize();
	return *this;
}
