"""End-to-end checks of the page frame's style: printing never shows the live page; focus is always drawn."""

import unittest

from harness import RunningApp, x_keys, x_window

PRINT_RULES = """
    const found = [];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule instanceof CSSMediaRule && rule.media.mediaText === 'print') {
          for (const inner of rule.cssRules) found.push([inner.selectorText, inner.style.display,
                                                       inner.style.getPropertyPriority('display')]);
        }
      }
    }
    return found;"""


class FrameStyle(RunningApp):
    def test_printing_hides_everything_but_the_print_block(self):
        s = self.s
        self.assertIn(["body > :not([data-print-block])", "none", "important"], s.execute(PRINT_RULES))
        # On screen the print block is never seen, and the page is.
        shown = s.execute("""
            const block = document.createElement('div');
            block.setAttribute('data-print-block', '');
            block.textContent = 'print me';
            document.body.append(block);
            const result = [getComputedStyle(block).display, getComputedStyle(document.getElementById('root')).display];
            block.remove();
            return result;""")
        self.assertEqual(shown, ["none", "flex"])

    def test_the_keyboard_focus_is_drawn(self):
        s = self.s
        window = x_window("Corvinhall")
        s.execute("document.activeElement && document.activeElement.blur();")
        x_keys(window, "Tab")
        ring = s.wait_for("""
            const e = document.activeElement;
            if (!e || e === document.body) return null;
            const st = getComputedStyle(e);
            return [e.tagName, st.outlineStyle, st.outlineWidth, st.outlineColor];""")
        self.assertEqual(ring[1:], ["solid", "2px", "rgb(212, 163, 90)"], ring)
        s.screenshot("focus-ring-light.png")


if __name__ == "__main__":
    unittest.main()
