// pluginbase_test
