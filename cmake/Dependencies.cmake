# Every outside library comes from Debian packages (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Vulkan REQUIRED COMPONENTS glslc)
find_package(X11 REQUIRED)
find_package(OpenAL REQUIRED)
find_package(Freetype REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(OpenSSL REQUIRED)                 # Crypto for digests; SSL for the tests' local https server
find_package(CURL REQUIRED)                    # https downloads into the asset cache
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)                      # libpng: image decoding
find_package(JPEG REQUIRED)                     # libjpeg-turbo: image decoding
find_package(TinyGLTF REQUIRED)
find_package(Bullet REQUIRED)                   # CMake's own FindBullet module
find_package(spirv_cross_core CONFIG REQUIRED)
find_package(spirv_cross_glsl CONFIG REQUIRED)
find_package(SPIRV-Tools CONFIG REQUIRED)       # the validator that screens shader files before reflection
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(ALUT   REQUIRED IMPORTED_TARGET freealut)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbisenc vorbis ogg)
pkg_check_modules(IMGUI  REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB    REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(RE2    REQUIRED IMPORTED_TARGET re2)   # regular expressions from data, in time linear in the text
