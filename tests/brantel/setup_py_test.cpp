// setup.py is read as text; none of these sources is ever run.
#include <gtest/gtest.h>

#include "brantel/file_io.hpp"
#include "helpers.hpp"

namespace {

using brantel_test::ScratchDir;

// One setup.py source with its expected results. author is nullopt when no author argument is
// expected, while an empty string means the argument exists but is empty. cli is what get_cli_name
// should give with "velkor" as the default.
struct Case {
    const char* title;
    const char* source;
    const char* name;
    const char* version;
    std::optional<std::string> author;
    const char* cli;
};

// The second case traces name resolution: NAME is two adjacent string literals joined across a
// backslash line break, so name=NAME resolves to "pkgname". The commented line, the docstring text
// and the == comparison must not count as name arguments.
const Case kCases[] = {
    {"keyword arguments and a console_scripts list",
     "from setuptools import setup, find_packages\n"
     "setup(\n"
     "    name=\"velkor-demo\",\n"
     "    version='1.2.3',\n"
     "    author=\"Ann Lee\",\n"
     "    packages=find_packages(),\n"
     "    entry_points={\n"
     "        'console_scripts': [\n"
     "            'demo=velkor_demo.cli:main',\n"
     "            'other=velkor_demo.x:y',\n"
     "        ],\n"
     "    },\n"
     ")\n",
     "velkor-demo", "1.2.3", "Ann Lee", "demo"},
    {"values through module-level names; comments, docstrings and comparisons are no arguments",
     "# name=\"commented\"\n"
     "__version__ = \"0.9.0\"\n"
     "NAME = 'pkg' \\\n"
     "    'name'\n"
     "long_description = \"\"\"\n"
     "name=\"in a docstring\"\n"
     "\"\"\"\n"
     "if __name__ == \"__main__\":\n"
     "    pass\n"
     "setup(name=NAME, version=__version__,  # version=\"no\"\n"
     "      entry_points={\"console_scripts\": [\"tool = pkg.cli:main\"]})\n",
     "pkgname", "0.9.0", std::nullopt, "tool"},
    {"an INI entry_points text; a version computed at run time is unknown",
     "import setuptools\n"
     "setuptools.setup(\n"
     "    name = \"x-y\",\n"
     "    version=get_version(),\n"
     "    author='',\n"
     "    entry_points=\"\"\"\n"
     "        [gui_scripts]\n"
     "        gui = x_y.gui:run\n"
     "        [console_scripts]\n"
     "        xy=x_y.main:run\n"
     "    \"\"\",\n"
     ")\n",
     "x-y", "unknown", "", "xy"},
    {"entry points in a module-level name; dict() keywords",
     "ENTRY = dict(console_scripts=[r'fromvar=a.b:c'])\n"
     "setup(name='a', entry_points=ENTRY)\n",
     "a", "unknown", std::nullopt, "fromvar"},
    {"arguments gathered in a dict literal",
     "kwargs = {\"name\": \"dictpkg\", \"version\": \"2.0\"}\n"
     "setup(**kwargs)\n",
     "dictpkg", "2.0", std::nullopt, "velkor"},
    {"no console script", "setup(name=\"plain\", version=\"0.1\")\n", "plain", "0.1", std::nullopt, "velkor"},
};

TEST(SetupPy, PackageFactsAndCommandName) {
    ScratchDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.title);
        // Each case rewrites the same setup.py. get_package_name_version with no argument reads
        // setup.py in the current folder, which ScratchDir made its root.
        dir.write("setup.py", c.source);
        const brantel::PackageInfo info = brantel::get_package_name_version();
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.author, c.author);
        // The expected command is the name of the first console_scripts entry (demo rather than
        // other, xy rather than the gui_scripts entry), or the default when no console script is
        // found.
        EXPECT_EQ(brantel::get_cli_name("setup.py", "velkor"), c.cli);
    }
}

TEST(SetupPy, MissingFileGivesUnknownAndTheDefault) {
    ScratchDir dir;
    // A missing file is not an error: name and version read "unknown", author is absent, and the
    // command name falls back to the default.
    const brantel::PackageInfo info = brantel::get_package_name_version("nowhere/setup.py");
    EXPECT_EQ(info.name, "unknown");
    EXPECT_EQ(info.version, "unknown");
    EXPECT_FALSE(info.author);
    EXPECT_EQ(brantel::get_cli_name("nowhere/setup.py", "velkor"), "velkor");
}

}  // namespace
