"""The rules of the tree's shape and of the DLL, one check a module, in one language.

  python3 tests/rules CHECK [--expect BREACHES] ARGUMENTS...

The checks:
  tree       the sources (check_tree.py);
  objects    the plug-in's objects as the compiler made them (check_objects.py);
  threadexit the layer's and the host's objects register nothing for a thread's end
             (check_threadexit.py);
  dll        the product DLL's exports and imports (check_dll.py);
  loadable   the DLL as shipped loads and runs on every host's Windows (check_loadable.py);
  debuglink  the DLL as shipped names the debug file beside it (check_debuglink.py);
  compiles   each planted mistake of a source stops the compiler at its line (check_compiles.py).
Each breach is printed as "where: rule: what" and the exit status is 1 when there is one.
With --expect, the check's own test on a plant that breaks each of its rules: the status is 0
only when the breaches found are exactly those of BREACHES, one "where: rule" a line, in any
order ("#" begins a comment line), the one format of every planted breach (breaches.py).
"""
