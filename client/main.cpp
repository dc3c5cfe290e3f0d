#include <cstdio>

#include <client/ext.h>
#include <client/handlers.h>
#include <client/loop.h>
#include <client/usage.h>
#include <ext/main/main.h>

int main(int argc, char** argv) {
	// Asked for the usage, nothing else runs: no window, no log written.
	if (client::usage::asked(argc, argv)) {
		const auto text = client::usage::text();
		std::fwrite(text.data(), 1, text.size(), stdout);
		return 0;
	}
	client::loop::copyArguments(argc, argv);
	handlers::install();

	client::initialize();
	ext::initialize();
	// The engine has made its logs folder, where a root lacked one.
	handlers::checkCrashLog();

	static client::loop::Wait wait;
	client::loop::waitUntilReady(wait, client::loop::pauseBriefly);

	client::loop::run();
	client::loop::finish();
	return 0;
}
