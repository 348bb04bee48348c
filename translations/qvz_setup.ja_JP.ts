<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>TStpComponentPage</name>
    <message>
        <source>Please choose components for {product} {version}</source>
        <translation>{product} {version} のコンポーネントを選択してください</translation>
    </message>
</context>
<context>
    <name>TStpGetDestinationPage</name>
    <message>
        <source>Select destination for {product} {version}</source>
        <translation>{product} {version} のインストール先を選択してください</translation>
    </message>
</context>
<context>
    <name>TStpHandler</name>
    <message>
        <source>The specified installer could not be found.</source>
        <translation>指定されたインストーラーが見つかりません。</translation>
    </message>
    <message>
        <source>Unknown error code: (%1)</source>
        <translation>不明なエラー コード: (%1)</translation>
    </message>
</context>
<context>
    <name>TStpInstallAction</name>
    <message>
        <source>Install Software</source>
        <translation>ソフトウェアのインストール</translation>
    </message>
    <message>
        <source>Welcome to {product} {version} Setup</source>
        <translation>{product} {version} セットアップへようこそ</translation>
    </message>
    <message>
        <source>no help yet</source>
        <translation>ヘルプはまだありません</translation>
    </message>
</context>
<context>
    <name>TStpListPage</name>
    <message>
        <source>Installing {product} {version}</source>
        <translation>{product} {version} をインストールしています</translation>
    </message>
</context>
<context>
    <name>TStpManager</name>
    <message>
        <source>the encoding %1 is not supported</source>
        <translation>エンコーディング %1 はサポートされていません</translation>
    </message>
    <message>
        <source>the text is not valid %1</source>
        <translation>テキストが正しい %1 ではありません</translation>
    </message>
    <message>
        <source>Could not open file</source>
        <translation>ファイルを開けませんでした</translation>
    </message>
    <message>
        <source>The setup configuration %1 cannot be read: %2</source>
        <translation>セットアップ構成ファイル %1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>The setup configuration %1 is larger than %2 bytes.</source>
        <translation>セットアップ構成ファイル %1 が %2 バイトを超えています。</translation>
    </message>
    <message>
        <source>The setup configuration %1 has no &quot;%2&quot; element.</source>
        <translation>セットアップ構成ファイル %1 に「%2」要素がありません。</translation>
    </message>
</context>
<context>
    <name>TStpMirefoldIntroPage</name>
    <message>
        <source>{product} {version} Installer</source>
        <translation>{product} {version} インストーラー</translation>
    </message>
</context>
<context>
    <name>TStpRebootPage</name>
    <message>
        <source>Reboot Required </source>
        <translation>再起動が必要です </translation>
    </message>
</context>
<context>
    <name>TStpRequirementsPage</name>
    <message>
        <source>System Requirements for {product} {version}</source>
        <translation>{product} {version} のシステム要件</translation>
    </message>
</context>
<context>
    <name>TStpTmpPathPage</name>
    <message>
        <source>Please choose a directory for temporary files</source>
        <translation>一時ファイル用のディレクトリを選択してください</translation>
    </message>
</context>
<context>
    <name>TStpUnpackPage</name>
    <message>
        <source>Unpacking software </source>
        <translation>ソフトウェアを展開しています </translation>
    </message>
</context>
</TS>
