# The layer table: every area of the tree, lowest first, with the areas below it that it uses
# (links, includes, imports in QML). An area uses nothing above its row, so every arrow runs
# down; the configure step checks the build against it (cmake/PeluArchitectureCheck.cmake) and
# adds the areas in this order. A new area gets a row here; a new arrow goes into its row. A
# folder inside an area (a layer of the core, core/src/<layer>) may get a row of its own, above
# the rows that use it; its enclosing area's CMakeLists.txt adds it.
include(${CMAKE_CURRENT_LIST_DIR}/PeluArchitectureCheck.cmake)

# What the core and the application both do the same way, once: below both, Qt Core only.
pelu_area(common)
pelu_area(proto INCLUDE_ROOTS proto)
# The core: its entry points (pelu_core.h), its layers (core/src/<layer>, each the library
# pelu_core_<layer>, added by core/CMakeLists.txt in this order; a layer includes the headers of
# the layers below it by their bare names), then libpelucore and pelu-peer made of them.
pelu_area(core/include INCLUDE_ROOTS core/include)
pelu_area(core/src/base USES proto INCLUDE_ROOTS core/src/base)
pelu_area(core/src/storage USES core/src/base common proto INCLUDE_ROOTS core/src/storage)
pelu_area(core/src/link USES core/src/storage core/src/base common proto INCLUDE_ROOTS core/src/link)
pelu_area(core/src/transfer USES core/src/link core/src/storage core/src/base common proto INCLUDE_ROOTS core/src/transfer)
pelu_area(core/src/host
  USES core/src/transfer core/src/link core/src/storage core/src/base core/include common proto
  INCLUDE_ROOTS core/src/host)
pelu_area(core USES core/src/host core/include proto INCLUDE_ROOTS core)

pelu_area(src/foundation USES common)
pelu_area(src/i18n USES src/foundation)
# The shared controls and the theme (QML module Pelu.Controls): what every page draws with.
pelu_area(src/controls USES src/i18n src/foundation proto)
pelu_area(src/bridge USES src/i18n src/foundation core/include proto)
pelu_area(src/files USES src/controls src/i18n src/foundation common proto)
pelu_area(src/discovery USES src/bridge src/i18n src/foundation proto)
pelu_area(src/settings USES src/controls src/bridge src/i18n src/foundation proto)
pelu_area(src/monitoring USES src/files src/bridge src/foundation proto)
pelu_area(src/gallery
  USES src/monitoring src/discovery src/files src/controls src/bridge src/i18n src/foundation common proto)
pelu_area(src/transfer USES src/monitoring src/discovery src/files src/controls src/bridge src/i18n src/foundation proto)
pelu_area(src/records
  USES src/monitoring src/settings src/files src/controls src/bridge src/i18n src/foundation proto)
# The frame assembles the application: start-up, window, router, shell; the only area that
# shows the pages.
pelu_area(src/frame
  USES src/records src/transfer src/monitoring src/settings src/discovery src/files src/controls src/bridge
       src/i18n src/foundation proto)
pelu_area(src/app
  USES src/frame src/records src/transfer src/settings src/files src/controls src/bridge src/i18n src/foundation
       proto)
