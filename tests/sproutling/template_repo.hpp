#pragma once
// A small stand-in for the project template repository: the AshGrove layout
// that a new project is renamed from, committed with real git.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {

inline const char* kTemplateSetupPy =
    "from setuptools import setup, find_packages\n"
    "\n"
    "setup(\n"
    "    name='ashgrove',\n"
    "    version=\"0.1.0\",\n"
    "    description=\"AshGrove CLI Application\",\n"
    "    packages=find_packages(),\n"
    "    entry_points={\n"
    "        \"console_scripts\": [\n"
    "            \"ash-cli=ashgrove.cli:main\",\n"
    "        ],\n"
    "    },\n"
    ")\n";

inline const char* kTemplateMain = "class AshGroveApp:\n    pass\n";
inline const char* kTemplateCli = "import click\n\n\n@click.group()\ndef main():\n    pass\n";

inline std::map<std::string, std::string> template_files() {
    return {
        {"README.md", "# AshGrove\n"},
        {"setup.py", kTemplateSetupPy},
        {"config_ashgrove_template.yaml", "config: {}\n"},
        {"AshGrove.code-workspace", "{}\n"},
        {".code-workspace", "{}\n"},
        {"ashgrove/.code-workspace", "{}\n"},
        {"docs/config_ashgrove_template.yaml", "config: {}\n"},
        {"docs/dev/tools.code-workspace", "{}\n"},
        {"data_ashgrove/sample.json", "[]\n"},
        {"ashgrove/__init__.py", ""},
        {"ashgrove/ash_grove.py", kTemplateMain},
        {"ashgrove/cli.py", kTemplateCli},
        {"ashgrove/web_ui/ui_ashgrove.py", "UI = 'ashgrove'\n"},
        {"ashgrove/web_ui/static/style.css", "body {}\n"},
    };
}

// A git repository at <sandbox root>/templates/<name> holding `files` and the
// symbolic links `links` (path -> target) in one commit; returns its path, the
// address to clone.
inline std::string make_template_repo(const Sandbox& sb,
                                      const std::map<std::string, std::string>& files = template_files(),
                                      const std::string& name = "AshGrove",
                                      const std::map<std::string, std::string>& links = {}) {
    namespace fs = std::filesystem;
    const std::string repo = sb.root() + "/templates/" + name;
    fs::create_directories(repo);
    for (const auto& [rel, content] : files) {
        const fs::path p = fs::path(repo) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    for (const auto& [rel, target] : links) {
        const fs::path p = fs::path(repo) / rel;
        fs::create_directories(p.parent_path());
        fs::remove(p);
        fs::create_symlink(target, p);
    }
    sb.git({"init", "-q", "-b", "main"}, repo);
    sb.git({"add", "-A"}, repo);
    sb.git({"commit", "-q", "-m", "template"}, repo);
    return repo;
}

// Every file and link below `dir` (folders only through what they hold,
// empty ones shown with a trailing "/"), relative, sorted.
inline std::vector<std::string> tree_of(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory() && !it->is_symlink()) {
            if (fs::is_empty(it->path())) out.push_back(rel + "/");
            continue;
        }
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velkor::testing
