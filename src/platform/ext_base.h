// Base extensions that every platform implements.
#pragma once
