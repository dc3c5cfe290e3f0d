#include <filesystem>

#include <sys/stat.h>

#include <zy/engine/graph/settings.h>

#include "model.h"
#include "../../../support/kept_value.h"
#include "../../../support/log_capture.h"

namespace gltftest {
namespace {
	// Runs in another working folder and comes back, whatever the test does meanwhile.
	class WorkingFolder {
	public:
		explicit WorkingFolder(const std::string& folder) : previous(std::filesystem::current_path()) { std::filesystem::current_path(folder); }
		~WorkingFolder() { std::filesystem::current_path(previous); }

	private:
		std::filesystem::path previous;
	};
}

// A model named by its bare file name (as a command line gives it) lies in the working folder:
// its buffer and image beside it are read, what lies above that folder still is not.
TEST(GltfFiles, ABareFileNameReadsBesideItInTheWorkingFolder) {
	zy::test::TemporaryFolder folder;
	std::filesystem::create_directory(folder.file("models"));
	folder.put("secret.bin", std::string(256, 'x'));

	Model m = triangle();
	m.add("images", {{"name", "Red"}, {"uri", "red.png"}});
	auto doc = json::parse(m.gltf());
	doc["buffers"][0]["uri"] = "tri.bin";
	folder.put("models/tri.bin", m.bin);
	folder.put("models/red.png", png(1, 1, 4, {255, 0, 0, 255}));
	folder.put("models/tri.gltf", doc.dump());
	doc["buffers"][0]["uri"] = "../secret.bin";
	folder.put("models/escape.gltf", doc.dump());

	const WorkingFolder inside(folder.file("models"));
	for (const std::string& name : {std::string("tri.gltf"), std::string("./tri.gltf"), folder.file("models/tri.gltf")}) {
		SCOPED_TRACE(name);
		test::LogCapture log;
		const auto in = import(name);
		EXPECT_TRUE(in.ok);
		for (const auto& line : log.lines()) EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
		EXPECT_EQ(in.graph.meshes, pod::Graph::names_t{"Tri"});
		ASSERT_EQ(in.graph.images, pod::Graph::names_t{"Red"});
		EXPECT_EQ(at(in.storage.images, "Red").getDimensions(), (zy::Image::vec2_t{1, 1}));
	}

	test::LogCapture log;
	EXPECT_FALSE(import("escape.gltf").ok);
	bool refused = false;
	for (const auto& line : log.lines()) refused |= line.find("refused to read") != std::string::npos && line.find("secret.bin") != std::string::npos;
	EXPECT_TRUE(refused);
}
// A buffer named by a model that is there but is no regular file (a FIFO, a folder), or a model
// that is one, is refused as such, once; neither it nor a buffer outside the model's folder
// passes for a missing file.
TEST(GltfFiles, WhatCannotBeReadIsNotSaidToBeMissing) {
	zy::test::TemporaryFolder folder;
	std::filesystem::create_directory(folder.file("models"));
	folder.put("secret.bin", std::string(256, 'x'));
	ASSERT_EQ(::mkfifo(folder.file("models/pipe.bin").c_str(), 0600), 0);
	std::filesystem::create_directory(folder.file("models/folder.bin"));
	ASSERT_EQ(::mkfifo(folder.file("models/pipe.gltf").c_str(), 0600), 0);
	auto doc = json::parse(triangle().gltf());
	for (const char* buffer : {"pipe.bin", "folder.bin", "../secret.bin"}) {
		doc["buffers"][0]["uri"] = buffer;
		folder.put("models/" + std::string(buffer).substr(std::string(buffer).rfind('/') + 1) + ".gltf", doc.dump());
	}
	const struct {
		const char* model;
		const char* reason;
		std::size_t lines;
	} cases[] = {
		{"pipe.bin.gltf", "a pipe, not a regular file", 1},
		{"folder.bin.gltf", "a folder, not a file", 1},
		{"pipe.gltf", "a pipe, not a regular file", 1},
		{"secret.bin.gltf", "lies outside the model's folder", 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.model);
		test::LogCapture log;
		EXPECT_FALSE(import(folder.file(std::string("models/") + c.model)).ok);
		std::size_t reasons = 0;
		for (const auto& line : log.lines()) {
			EXPECT_EQ(line.find("not found"), std::string::npos) << line;
			reasons += line.find(c.reason) != std::string::npos;
		}
		EXPECT_EQ(reasons, c.lines);
	}
}

// A buffer the model names but that is not read says which buffer of which model and why, in
// lines that each say something: a ".gltf" buffer without a "uri", one whose file is larger than
// buffers may be, one that is no regular file.
TEST(GltfFiles, ABufferThatIsNotReadIsNamedWithItsReason) {
	zy::test::TemporaryFolder folder;
	std::filesystem::create_directory(folder.file("models"));
	const Model m = triangle();
	auto doc = json::parse(m.gltf());
	doc["buffers"][0].erase("uri");
	const std::string nameless = folder.put("models/nameless.gltf", doc.dump());
	// Larger than the model file, which the same bound holds.
	const std::string bin = m.bin + std::string(4096 - m.bin.size(), '\0');
	doc["buffers"][0]["uri"] = "large.bin";
	doc["buffers"][0]["byteLength"] = bin.size();
	folder.put("models/large.bin", bin);
	const std::string large = folder.put("models/large.gltf", doc.dump());
	ASSERT_LT(zy::test::TemporaryFolder::get(large).size(), bin.size() - 1);
	doc["buffers"][0]["uri"] = "folder.bin";
	std::filesystem::create_directory(folder.file("models/folder.bin"));
	const std::string notFile = folder.put("models/folder.gltf", doc.dump());

	const test::KeptValue bound(zy::graph::maxBufferSize);
	zy::graph::maxBufferSize = bin.size() - 1;
	const struct {
		std::string model;
		std::string reason;
	} cases[] = {
		{nameless, nameless + ": buffer 0 has no \"uri\": a \".gltf\" model keeps its buffers in files or in data URIs"},
		{large, "refused to read " + folder.file("models/large.bin")},
		{notFile, "a folder, not a file"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.model);
		test::LogCapture log;
		EXPECT_FALSE(import(c.model).ok);
		bool said = false;
		for (const auto& line : log.lines()) said |= line.find(c.reason) != std::string::npos;
		EXPECT_TRUE(said) << c.reason;
		for (const auto& message : log.messages()) {
			EXPECT_FALSE(message.empty() || message == "glTF error: ") << "an empty line";
			EXPECT_EQ(message.find("File not found : \n"), std::string::npos);
			EXPECT_FALSE(message.ends_with("File not found : ")) << message;
		}
	}
}
}
