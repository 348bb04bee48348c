Hello
  World
  Larkspan
