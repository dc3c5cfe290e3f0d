// Downloads against an https server on 127.0.0.1 with a certificate made for the test: the
// cache keeps only complete, checked bodies and is read instead of the network afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/utils/http/http.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/string/helpers.h>

#include "../../../support/assets.h"
#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"
#include "../../../support/tls_server.h"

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
	};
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
		std::uint64_t cap;
		int status; // of the "HTTP Error" line; -1 for none
	} cases[] = {
		{"wrong digest", "/digest.png", {200, png}, zeros, 0, -1},
		{"truncated body", "/truncated.png", {200, png, "", true}, "", 0, 0},
		{"status 300", "/300.png", {300, png}, "", 0, 300},
		{"status 404", "/404.png", {404, "missing"}, "", 0, 404},
		{"status 500", "/500.png", {500, "broken"}, "", 0, 500},
		{"redirect to plain http", "/to-http.png", {302, "", plain}, "", 0, 0},
		{"redirect to a local file", "/to-file.png", {302, "", "file:///etc/hostname"}, "", 0, 0},
		{"body over the size cap", "/large.png", {200, png}, "", 16, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		server.answer(c.path, c.answer);
		zy::http::settings::maxBodyBytes = c.cap ? c.cap : savedCap;
		const std::string url = server.url(c.path);
		const std::string cached = cacheFile(url, ".png");
		test::LogCapture log;
		auto payload = zy::asset::resolveToPayload(url);
		payload.hash = c.hash;
		EXPECT_EQ(zy::asset::load(payload), "");
		EXPECT_EQ(server.requests(c.path), 1);
		if (c.status >= 0) {
			EXPECT_TRUE(log.has("HTTP Error " + std::to_string(c.status) + " on GET " + url));
			EXPECT_TRUE(log.has("Failed to load " + url + " (" + cached + "): HTTP error"));
		} else {
			EXPECT_TRUE(log.has("Failed to load " + cached + ": Hash mismatch; expected " + zeros + ", got " + zy::io::sha256(png)));
		}
		EXPECT_FALSE(zy::asset::has(url));
		EXPECT_EQ(cachedFiles(), 0u) << "no partial, unchecked or refused body is kept";
	}
	EXPECT_EQ(server.requests("/pic.png"), 0) << "redirects to other schemes are not followed";

	// The preload words its failure its own way.
	test::LogCapture log;
	zy::asset::Payload payload;
	payload.filename = server.url("/404.png");
	EXPECT_EQ(zy::asset::cache(payload), "");
	EXPECT_TRUE(log.has("Failed to preload " + payload.filename + " (" + cacheFile(payload.filename, ".png") + "): HTTP error"));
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
		EXPECT_TRUE(log.has("HTTP Error 0 on GET " + payload.filename));
		EXPECT_EQ(cachedFiles(), 0u);
	}
	EXPECT_EQ(server.requests("/pic.png"), 0) << "no request is sent over an unchecked connection";
}
