#include <zy/utils/io/log.h>

int main() {
	ZY_LOG_INFO("client: the engine runtime is not built yet");
	return 0;
}
