#!/usr/bin/env python3
# tools/check-includes run on small made-up trees: a checker that lets
# everything through looks exactly like a tree that keeps the rules, so each
# rule is shown to catch a breach and to let the allowed includes pass.
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes")


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stderr


# A tree that keeps every rule, the rooms included.
GOOD = {
    "base/CivilDate.h": "#include <cstdint>\n",
    "zip/ZipErrors.h": "#include <stdexcept>\n",
    "zip/deflate/Deflate.h": '#include "zip/deflate/Huffman.h"\n#include "zip/ZipErrors.h"\n',
    "zip/deflate/Huffman.h": "",
    "zip/deflate/Huffman.cpp": '#include "Huffman.h"\n',
    "zip/inflate/Inflate.cpp": '#include "zip/inflate/Inflate.h"\n'
                               '#include "zip/deflate/DeflateConstants.h"\n',
    "zip/io/Stream.h": '#include "zip/ZipErrors.h"\n#include "base/CivilDate.h"\n',
    "zip/format/Records.h": '#include "zip/io/Stream.h"\n#include "platform/CodePage.h"\n',
    "zip/ZipReader.cpp": '#include "zip/format/Records.h"\n#include "zip/deflate/Deflate.h"\n'
                         '#include "zip/io/Stream.h"\n#include "base/CivilDate.h"\n',
    "zip/tools/kelvane-zip/main.cpp": '#include "zip/ZipReader.h"\n',
    "platform/CodePage.h": "",
    "platform/Registry.cpp": '#include "platform/CodePage.h"\n#include "base/CivilDate.h"\n',
    "service/core/Worker.cpp": '#include "platform/Registry.h"\n',
    "console/core/Naming.cpp": '#include <QString>\n#include "zip/ZipReader.h"\n',
    "console/Window.cpp": '#include <QMainWindow>\n#include "Window.moc"\n',
}


class CheckIncludes(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, err = run(GOOD)
        self.assertEqual(code, 0, err)

    def assert_caught(self, path, text, where):
        code, err = run({**GOOD, path: text})
        self.assertEqual(code, 1, f"{path} including {text!r} was let through")
        self.assertIn(f"{path}:{where}:", err)
        self.assertIn("layer rules", err)

    def test_the_engine_includes_no_other_part(self):
        self.assert_caught("zip/ZipReader.cpp", '#include "platform/Registry.h"\n', 1)
        self.assert_caught("zip/ZipWriter.cpp", '#include "console/core/Naming.h"\n', 1)
        self.assert_caught("zip/ZipWriter.cpp", '\n#include "service/core/Worker.h"\n', 2)
        self.assert_caught("zip/tools/kelvane-zip/main.cpp", '#include "platform/EventLog.h"\n', 1)

    def test_the_compressor_includes_only_its_room_and_the_errors(self):
        self.assert_caught("zip/deflate/Deflate.cpp", '#include "zip/io/Stream.h"\n', 1)
        self.assert_caught("zip/deflate/Deflate.cpp", '#include "base/CivilDate.h"\n', 1)
        self.assert_caught("zip/deflate/Deflate.cpp", '#include "../ZipReader.h"\n', 1)

    def test_the_inflater_includes_only_its_room_and_the_alphabets(self):
        self.assert_caught("zip/inflate/Inflate.cpp", '#include "zip/deflate/Deflate.h"\n', 1)
        self.assert_caught("zip/inflate/Inflate.cpp", '#include "zip/io/Stream.h"\n', 1)
        self.assert_caught("zip/inflate/Inflate.cpp", '#include "base/CivilDate.h"\n', 1)

    def test_the_streams_include_only_their_room_the_errors_and_the_base(self):
        self.assert_caught("zip/io/File.cpp", '#include "zip/format/Records.h"\n', 1)
        self.assert_caught("zip/io/File.cpp", '#include "platform/CodePage.h"\n', 1)

    def test_the_records_do_not_reach_the_compressor_or_the_root(self):
        self.assert_caught("zip/format/Records.cpp", '#include "zip/deflate/Deflate.h"\n', 1)
        self.assert_caught("zip/format/Records.cpp", '#include "zip/ZipReader.h"\n', 1)
        self.assert_caught("zip/format/Records.cpp", '#include "platform/Registry.h"\n', 1)

    def test_a_name_beside_the_file_belongs_to_its_folder(self):
        # "Huffman.h" in zip/format/ is zip/format/Huffman.h if it lies there,
        # zip/deflate/Huffman.h is not reached by the bare name.
        code, err = run({**GOOD, "zip/format/Huffman.h": "",
                         "zip/format/Records.cpp": '#include "Huffman.h"\n'})
        self.assertEqual(code, 0, err)

    def test_the_platform_includes_no_part_above_it(self):
        self.assert_caught("platform/Registry.cpp", '#include "zip/ZipErrors.h"\n', 1)
        self.assert_caught("platform/Registry.cpp", '#include "service/core/Worker.h"\n', 1)
        self.assert_caught("platform/Registry.cpp", '#include <console/core/Naming.h>\n', 1)

    def test_the_service_includes_neither_console_nor_engine(self):
        self.assert_caught("service/main.cpp", '#include "console/core/Naming.h"\n', 1)
        self.assert_caught("service/core/Worker.cpp", '#  include "zip/ZipReader.h"\n', 1)

    def test_the_console_core_includes_no_widgets(self):
        self.assert_caught("console/core/Naming.cpp", '#include <QtWidgets/QWidget>\n', 1)
        self.assert_caught("console/core/Naming.cpp", '#include <QMessageBox>\n', 1)
        self.assert_caught("console/core/Naming.cpp", '#include <QApplication>\n', 1)

    def test_the_base_includes_nothing_of_ours_but_itself(self):
        self.assert_caught("base/UniqueFd.h", '#include "platform/CodePage.h"\n', 1)

    def test_every_breach_is_named(self):
        code, err = run({**GOOD, "platform/A.cpp": '#include "zip/ZipErrors.h"\n',
                         "service/B.cpp": '#include "zip/ZipErrors.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("platform/A.cpp:1:", err)
        self.assertIn("service/B.cpp:1:", err)
        self.assertIn("2 include(s)", err)


if __name__ == "__main__":
    unittest.main()
