// Boost.JSON compiled into the program instead of loaded as a shared library (see the top-level
// CMakeLists.txt): its sources, once.
#include <boost/json/src.hpp>
