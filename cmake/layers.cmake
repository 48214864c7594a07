# The layers of talvo, lowest first, and the folders of src/ that make up each. A layer may
# include its own headers and those of the layers before it, never those of a later one.
set(TALVO_LAYERS platform sdk app commands main)
set(TALVO_LAYER_platform_FOLDERS platform)
set(TALVO_LAYER_sdk_FOLDERS private)
set(TALVO_LAYER_app_FOLDERS internal pkg utils)
set(TALVO_LAYER_commands_FOLDERS commands)
set(TALVO_LAYER_main_FOLDERS main.cpp)
