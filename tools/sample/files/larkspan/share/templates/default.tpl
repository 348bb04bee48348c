title: {name}
border: single
columns: 2
