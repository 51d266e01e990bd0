# Which targets may never reach which: the two programs share the lower layers and
# the GUI, and qorcx carries no embedded X server, device layer, input layer, pixman
# or Wayland client.  Checked at the end of the configuration (qor_check_link_rules).
set(qor_qorc_only qor_xserver qor_ddx qor_input qor_engine_x PkgConfig::PIXMAN PkgConfig::WAYLAND)
set(qor_qorcx_only qorx_engine qorx_display qorx_translate qorx_bridge qorx_glx)

# The shared targets reach nothing of either program alone.
foreach(t qor_foundation qor_media qor_engine qor_client qor_gui qor_dialogs)
  qor_forbid_links(${t} FORBID ${qor_qorc_only} ${qor_qorcx_only})
endforeach()
# The GUI reaches the dialogs only through their call table.
qor_forbid_links(qor_gui FORBID qor_dialogs)
# qorcx's own targets and the program: no X server side of qorc, and no GUI or
# dialogs from the display layers (they call up through the engine's tables).
foreach(t qorx_engine qorx_display qorx_translate qorx_bridge qorx_glx qorcx)
  qor_forbid_links(${t} FORBID ${qor_qorc_only})
endforeach()
foreach(t qorx_display qorx_translate qorx_bridge qorx_glx)
  qor_forbid_links(${t} FORBID qor_gui qor_dialogs)
endforeach()
# The host display layer sits below the rest of qorcx.
qor_forbid_links(qorx_display FORBID qorx_translate qorx_bridge qorx_glx qorx_engine)
# The host display layer computes its regions itself: pixman under no name, neither
# its package target nor the bare library (tests and benchmarks use it as the oracle).
qor_forbid_links(qorx_display FORBID PkgConfig::PIXMAN pixman-1 pixman)
# The translation layer: no pixman either, and below the bridge and the engine.
qor_forbid_links(qorx_translate FORBID PkgConfig::PIXMAN pixman-1 pixman qorx_bridge qorx_engine)
