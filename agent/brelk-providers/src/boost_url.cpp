// The one translation unit of the project that compiles Boost.URL (header-only build).
#include <boost/url/src.hpp>
