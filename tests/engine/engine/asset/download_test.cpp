// Downloads against an https server on 127.0.0.1 with a certificate made for the test: the
// cache keeps only complete, checked bodies and is read instead of the network afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/hooks.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/http/http.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/string/helpers.h>

#include "../../../support/assets.h"
#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"
#include "../../../support/tls_server.h"
#include "../../../support/watchdog.h"

namespace {
	class AssetDownload : public testing::Test {
	protected:
		void SetUp() override {
			ASSERT_TRUE(server.started());
			zy::http::settings::caFile = server.caFile();
		}
		void TearDown() override {
			zy::http::settings::caFile.clear();
			zy::http::settings::maxBodyBytes = savedCap;
			zy::http::settings::timeoutSeconds = savedTimeout;
			zy::http::settings::stallSeconds = savedStall;
		}

		std::string cacheFile(const std::string& url, const std::string& suffix) const {
			return folder.path() + "/cache/http/" + zy::io::sha256(url) + suffix;
		}
		std::size_t cachedFiles() const {
			std::error_code ec;
			std::size_t count = 0;
			for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path() + "/cache/http", ec)) ++count;
			return count;
		}

		zy::test::TemporaryFolder folder;
		test::DataRootAt root{folder.path()};
		test::TlsServer server{folder.path()};
		const std::uint64_t savedCap = zy::http::settings::maxBodyBytes;
		const std::uint32_t savedTimeout = zy::http::settings::timeoutSeconds;
		const std::uint32_t savedStall = zy::http::settings::stallSeconds;
	};

	std::vector<std::string> errorsOf(const test::LogCapture& log) {
		std::vector<std::string> errors;
		for (const auto& line : log.lines())
			if (line.find("[ERROR]") != std::string::npos) errors.push_back(line);
		return errors;
	}
}

TEST_F(AssetDownload, FetchedOnceIntoTheCacheThenReadFromIt) {
	const std::string png = test::pngBytes(4, 4);
	const std::string json = R"({"name": "Remote"})";
	server.answer("/pic.png", {200, png});
	server.answer("/level.json", {200, json});
	server.answer("/moved.png", {302, "", server.url("/pic.png")});

	for (int round = 1; round <= 2; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		for (const std::string path : {"/pic.png", "/moved.png"}) {
			const std::string url = server.url(path);
			auto image = zy::asset::resolveToPayload(url);
			EXPECT_EQ(zy::asset::load(image), cacheFile(url, ".png"));
			EXPECT_EQ(image.filename, url) << "the asset is stored and found under the request's name";
			EXPECT_EQ(image.path, cacheFile(url, ".png"));
			EXPECT_EQ(zy::asset::get<zy::Image>(url).getDimensions(), (zy::Image::vec2_t{4, 4}));
			zy::asset::remove(url);
		}
		// A remote document needs its digest; capitals in it are the same digest.
		const std::string url = server.url("/level.json");
		auto document = zy::asset::resolveToPayload(url);
		document.hash = zy::string::uppercase(zy::io::sha256(json));
		EXPECT_EQ(zy::asset::load(document), cacheFile(url, ".json"));
		EXPECT_EQ(zy::asset::get<zy::Serializer>(url)["name"], "Remote");
		zy::asset::remove(url);
	}
	// A compressed document is a document, checked as the bytes it came as and inflated as it
	// is read; again from the cache.
	const std::string packedJson = R"({"name": "Packed"})";
	ASSERT_GT(zy::io::write(folder.file("packed.json.gz"), packedJson.data(), packedJson.size()), 0u);
	const std::string gzipped = zy::test::TemporaryFolder::get(folder.file("packed.json.gz"));
	server.answer("/level.json.gz", {200, gzipped});
	for (int round = 1; round <= 2; ++round) {
		SCOPED_TRACE("compressed, round " + std::to_string(round));
		const std::string url = server.url("/level.json.gz");
		auto document = zy::asset::resolveToPayload(url);
		EXPECT_EQ(document.type, zy::asset::Type::SERIALIZER);
		document.hash = zy::io::sha256(gzipped);
		EXPECT_EQ(zy::asset::load(document), cacheFile(url, ".json.gz"));
		EXPECT_EQ(zy::asset::get<zy::Serializer>(url)["name"], "Packed");
		zy::asset::remove(url);
	}
	EXPECT_EQ(server.requests("/level.json.gz"), 1);

	// Seeds of the download harness: its selector byte (status 200 with a png, or with a json
	// document and its digest), then the body.
	zy::test::fuzzSeed("downloads", '\x00' + png);
	zy::test::fuzzSeed("downloads", '\x58' + json);
	EXPECT_EQ(server.requests("/pic.png"), 2) << "once directly, once through the redirect";
	EXPECT_EQ(server.requests("/moved.png"), 1);
	EXPECT_EQ(server.requests("/level.json"), 1);

	// The cache file's extension comes from the address only when it is a short plain one;
	// a preload takes the text after the last dot, a load the text after the first.
	const struct {
		const char* path;
		bool preload;
		const char* suffix;
	} names[] = {
		{"/a.PNG", false, ".png"},
		{"/a.PNG", true, ""},
		{"/b.png?v=2", true, ""},
		{"/c.tar.gz", true, ".gz"},
		{"/c.tar.gz", false, ".tar.gz"},
		{"/d.abcdefghijklmnopq", true, ""},
		{"/download", true, ".download"},
	};
	for (const auto& name : names) {
		server.answer(name.path, {200, "bytes"});
		const std::string url = server.url(name.path);
		zy::asset::Payload payload;
		payload.filename = url;
		const std::string expected = cacheFile(url, name.suffix);
		EXPECT_EQ(name.preload ? zy::asset::cache(payload) : zy::asset::load(payload), expected) << name.path;
		EXPECT_EQ(zy::test::TemporaryFolder::get(expected), "bytes") << name.path;
	}
}

// Each failure is said in the ERROR lines of its kind: a status that is not 2xx in the line naming
// it and the load's "HTTP error"; a transfer that ended without a whole response in one line with
// the transfer's own reason. Bounds of 0 are bounds.
TEST_F(AssetDownload, FailedDownloadsLeaveNothingInTheCache) {
	const std::string png = test::pngBytes();
	const std::string zeros(64, '0');
	const std::string plain = "http://127.0.0.1" + server.origin().substr(server.origin().rfind(':')) + "/pic.png";
	server.answer("/pic.png", {200, png});
	const struct {
		const char* name;
		const char* path;
		test::TlsServer::Answer answer;
		std::string hash;
		std::optional<std::uint64_t> cap;
		std::uint32_t timeout;
		// The reason of the load's line; with a status, the "HTTP Error" line comes before it.
		std::string reason;
		int status = 0;
		int requests = 1;
	} cases[] = {
		{"wrong digest", "/digest.png", {200, png}, zeros, {}, 600, ""},
		{"truncated body", "/truncated.png", {200, png, "", true}, "", {}, 600, "transfer closed with "},
		{"status 300", "/300.png", {300, png}, "", {}, 600, "HTTP error", 300},
		{"status 404", "/404.png", {404, "missing"}, "", {}, 600, "HTTP error", 404},
		{"status 500", "/500.png", {500, "broken"}, "", {}, 600, "HTTP error", 500},
		{"redirect to plain http", "/to-http.png", {302, "", plain}, "", {}, 600, "http"},
		{"redirect to a local file", "/to-file.png", {302, "", "file:///etc/hostname"}, "", {}, 600, "file"},
		{"body over the size cap", "/large.png", {200, png}, "", 16, 600, "the body is larger than the cap of 16 bytes"},
		{"a body under a cap of 0", "/zero.png", {200, png}, "", 0, 600, "the body is larger than the cap of 0 bytes"},
		{"a server that stalls", "/stalled.png", {200, "", "", true, 10}, "", {}, 600, "Operation too slow"},
		{"a time bound of 0", "/no-time.png", {200, png}, "", {}, 0, "no transfer fits in engine.http \"timeout\" 0 s", 0, 0},
	};
	// A stall is given up after a second of silence rather than at the end of the time bound.
	zy::http::settings::stallSeconds = 1;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		server.answer(c.path, c.answer);
		zy::http::settings::maxBodyBytes = c.cap.value_or(savedCap);
		zy::http::settings::timeoutSeconds = c.timeout;
		const std::string url = server.url(c.path);
		const std::string cached = cacheFile(url, ".png");
		test::LogCapture log;
		auto payload = zy::asset::resolveToPayload(url);
		payload.hash = c.hash;
		const auto started = std::chrono::steady_clock::now();
		EXPECT_EQ(zy::asset::load(payload), "");
		EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
		EXPECT_EQ(server.requests(c.path), c.requests);
		const auto errors = errorsOf(log);
		if (c.hash.empty()) {
			ASSERT_EQ(errors.size(), c.status ? 2u : 1u) << testing::PrintToString(errors);
			if (c.status) {
				EXPECT_TRUE(log.has("HTTP Error " + std::to_string(c.status) + " on GET " + url)) << testing::PrintToString(errors);
			}
			const std::string line = "Failed to load " + url + " (" + cached + "): ";
			EXPECT_NE(errors.back().find(line), std::string::npos) << errors.back();
			EXPECT_NE(errors.back().find(c.reason, errors.back().find(line) + line.size()), std::string::npos) << errors.back();
		} else {
			EXPECT_TRUE(log.has("Failed to load " + cached + ": Hash mismatch; expected " + zeros + ", got " + zy::io::sha256(png)));
		}
		EXPECT_FALSE(zy::asset::has(url));
		EXPECT_EQ(cachedFiles(), 0u) << "no partial, unchecked or refused body is kept";
	}
	EXPECT_EQ(server.requests("/pic.png"), 0) << "redirects to other schemes are not followed";

	// The preload words its failure its own way.
	zy::http::settings::maxBodyBytes = savedCap;
	zy::http::settings::timeoutSeconds = savedTimeout;
	test::LogCapture log;
	zy::asset::Payload payload;
	payload.filename = server.url("/404.png");
	EXPECT_EQ(zy::asset::cache(payload), "");
	EXPECT_TRUE(log.has("Failed to preload " + payload.filename + " (" + cacheFile(payload.filename, ".png") + "): HTTP error"));
}

// A download under way when the engine stops ends there, and a stop is no failure: nothing is said
// at ERROR, and nothing is kept.
TEST_F(AssetDownload, AStopEndsADownloadWithoutAnError) {
	test::Watchdog watchdog("a stop behind a stalled download");
	server.answer("/stalled.png", {200, test::pngBytes(), "", true, 30});
	const std::string url = server.url("/stalled.png");
	test::LogCapture log;
	int heard = 0;
	zy::hooks.addHook("test:Stopped", [&](zy::asset::Payload&) { ++heard; });
	zy::asset::load("test:Stopped", zy::asset::resolveToPayload(url));
	zy::asset::processQueue();
	while (server.requests("/stalled.png") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	const auto started = std::chrono::steady_clock::now();
	zy::thread::terminate();
	EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
	test::finishAssetJobs();
	EXPECT_EQ(heard, 0);
	EXPECT_EQ(errorsOf(log), std::vector<std::string>{});
	EXPECT_EQ(cachedFiles(), 0u);
}

TEST_F(AssetDownload, ServersWithUntrustedCertificatesAreRefused) {
	server.answer("/pic.png", {200, test::pngBytes()});
	const std::string stranger = folder.file("stranger.pem");
	ASSERT_TRUE(test::makeCertificate(stranger, ""));
	// Trusting another certificate, then only the system's authorities.
	for (const std::string& authorities : {stranger, std::string()}) {
		zy::http::settings::caFile = authorities;
		test::LogCapture log;
		auto payload = zy::asset::resolveToPayload(server.url("/pic.png"));
		EXPECT_EQ(zy::asset::load(payload), "");
		// One line, with the transfer's reason.
		const auto errors = errorsOf(log);
		ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
		EXPECT_NE(errors[0].find("Failed to load " + payload.filename + " (" + cacheFile(payload.filename, ".png") + "): SSL certificate problem"), std::string::npos)
			<< errors[0];
		EXPECT_EQ(cachedFiles(), 0u);
	}
	EXPECT_EQ(server.requests("/pic.png"), 0) << "no request is sent over an unchecked connection";
}
