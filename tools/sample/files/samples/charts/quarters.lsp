Year
  Spring
  Summer
  Autumn
  Winter
