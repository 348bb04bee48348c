<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>frmOrvaneWiz</name>
    <message>
        <source>Kavix Orvane</source>
        <translation>Kavix Orvane</translation>
    </message>
    <message>
        <source> 
 </source>
        <translation> 
 </translation>
    </message>
    <message>
        <source>Welcome to the Orvane Wizard</source>
        <translation>Orvane ウィザードへようこそ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; 戻る</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>次へ &gt;</translation>
    </message>
</context>
</TS>
