<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>MsiProgressWindow</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
</context>
<context>
    <name>TNoxHomePage</name>
    <message>
        <source>Welcome to the Kavix Orvane Wizard</source>
        <translation>Kavix Orvane ウィザードへようこそ</translation>
    </message>
    <message>
        <source>Please select a task</source>
        <translation>タスクを選択してください</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>表示:</translation>
    </message>
    <message>
        <source>Urgent tasks</source>
        <translation>緊急のタスク</translation>
    </message>
    <message>
        <source>Recommended tasks</source>
        <translation>推奨タスク</translation>
    </message>
    <message>
        <source>All tasks</source>
        <translation>すべてのタスク</translation>
    </message>
    <message>
        <source>Updating task list...</source>
        <translation>タスクの一覧を更新しています...</translation>
    </message>
    <message>
        <source>Orvane has determined that the following actions need to be performed urgently. Please select one and click &apos;Next&apos;. To see other possible actions, select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次の操作を至急実行する必要があると判断しました。いずれかを選択して [次へ] をクリックしてください。ほかの操作を表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
    <message>
        <source>Orvane recommends that the following tasks be completed. Please select one and click &apos;Next&apos;. To see other possible tasks or to see only urgent tasks, please select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次のタスクの実行をお勧めします。いずれかを選択して [次へ] をクリックしてください。ほかのタスク、または緊急のタスクだけを表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
    <message>
        <source>Orvane can help to complete the following tasks. To view recommended tasks or tasks that Orvane has determined are in urgent need of completion, please select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次のタスクの実行をお手伝いできます。推奨タスク、または Orvane が至急実行する必要があると判断したタスクを表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
</context>
<context>
    <name>TNoxNumberFormatter</name>
    <message>
        <source>Thousands Separator</source>
        <comment>,</comment>
        <translation>,</translation>
    </message>
</context>
<context>
    <name>TNoxPluginManager</name>
    <message>
        <source>Finding tasks...</source>
        <translation>タスクを検索しています...</translation>
    </message>
</context>
<context>
    <name>TNoxPluginWidget</name>
    <message>
        <source>Welcome to the Orvane Wizard</source>
        <translation>Orvane ウィザードへようこそ</translation>
    </message>
</context>
</TS>
