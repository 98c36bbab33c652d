# Tests of tools/analyze: its reading of the stream, and a whole run against a scripted
# engine that streams until the next command as the real one does.
# Run: python3 -m unittest discover -s tools/tests

import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ANALYZE = os.path.join(os.path.dirname(HERE), "analyze")

_loader = importlib.machinery.SourceFileLoader("analyze_tool", ANALYZE)
_spec = importlib.util.spec_from_loader("analyze_tool", _loader)
analyze = importlib.util.module_from_spec(_spec)
_loader.exec_module(analyze)

LINE = ("info move Q16 visits 812 winrate 0.5473 prior 0.1820 lcb 0.5391 order 0 pv Q16 D4 R4 "
        "info move D4 visits 640 winrate 0.5400 prior 0.1500 lcb 0.5300 order 1 pv D4 pass")

# Streams two lines after "kata-analyze", then waits; any next command ends the stream.
STREAMER = textwrap.dedent('''
    import sys
    line = "%s"
    for text in sys.stdin:
        words = text.split()
        if not words:
            continue
        if words[0] == "kata-analyze":
            owners = " ownership " + " ".join(["0.75"] * 361)
            print("=\\n" + line + owners + "\\n" + line + owners, flush=True)
            text = sys.stdin.readline()
            print("", flush=True)
            words = text.split()
        if words and words[0] == "quit":
            print("= \\n", flush=True)
            break
        print("= ok\\n", flush=True)
''') % LINE


class Reading(unittest.TestCase):
    def test_entries_and_ownership(self):
        candidates, ownership = analyze.parse_line(LINE + " ownership 0.25 -1.0")
        self.assertEqual([c["move"] for c in candidates], ["Q16", "D4"])
        self.assertEqual(candidates[0]["visits"], 812)
        self.assertAlmostEqual(candidates[0]["lcb"], 0.5391)
        self.assertEqual(candidates[1]["pv"], ["D4", "pass"])
        self.assertEqual(ownership, [0.25, -1.0])
        self.assertIsNone(analyze.parse_line(LINE)[1])

    def test_broken_lines(self):
        for line in ("info move Q16 winrate 0.5", "info move Q16 visits x winrate 0.5 prior 0.1 lcb 0.4 order 0 pv",
                     LINE + " extra", LINE + " ownership x"):
            with self.assertRaises(analyze.StreamError, msg=line):
                analyze.parse_line(line)


class Running(unittest.TestCase):
    def test_shows_the_candidates_and_the_map(self):
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
            script.write(STREAMER)
        try:
            out = io.StringIO()
            code = analyze.main(["--engine", "%s %s" % (sys.executable, script.name), "--moves", "b q16",
                                 "--seconds", "0.2", "--top", "1", "--ownership"], out)
        finally:
            os.unlink(script.name)
        self.assertEqual(code, 0)
        text = out.getvalue()
        self.assertEqual(text.count("1452 visits"), 2)
        self.assertIn("Q16   54.7%  lcb  53.9%      812 visits  prior  18.2%  Q16 D4 R4", text)
        self.assertNotIn("D4 pass", text, "only the top candidate")
        self.assertIn("X X X", text, "the map")


if __name__ == "__main__":
    unittest.main()
